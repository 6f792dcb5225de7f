#include "packwiz/leftovers.h"

#include "common/random.h"
#include "files/beneath.h"

namespace quillon::packwiz {

namespace {

constexpr std::string_view kMarker = ".quillon-tmp-";

}  // namespace

bool is_pack_download_leftover(std::string_view name) {
  if (name.size() < 1 + 1 + kMarker.size() + 36 || name.front() != '.') return false;
  const std::string_view uuid = name.substr(name.size() - 36);
  const std::string_view before = name.substr(0, name.size() - 36);
  return is_uuid_text(uuid) && before.ends_with(kMarker);
}

void sweep_pack_download_leftovers(const std::filesystem::path& game_folder, std::string_view relative_folder) {
  files::sweep_beneath(game_folder, relative_folder, is_pack_download_leftover, files::Links::follow);
}

}  // namespace quillon::packwiz
