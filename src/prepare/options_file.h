#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

// Small pieces shared by the option presets of an installation's game folder: reading its files however a
// player's link may lead, writing them through the player's links, and the line rules of the game's options
// files.
namespace quillon::prepare {

// The most of an options file (the game's options, a defaults copy, key bindings, shader settings) that is
// ever read. Real ones hold a few kilobytes; a link may lead to anything, a device or a huge file included.
inline constexpr std::uint64_t kOptionsFileReadLimit = 4 * 1024 * 1024;

// The WARN line (target "installer") of a file the presets leave alone because it is no regular file (a
// folder, FIFO, device) or is larger than kOptionsFileReadLimit: "file={path below the game folder}
// reason=not_regular" or "reason=too_large". Within an OptionsFileWarnings scope, once per file and reason.
inline constexpr std::string_view kOptionsFileSkippedEvent = "options_file_skipped";

// While one lives on this thread, each WARN line of a skipped options file is written once per file and
// reason: the option steps of one preparation or launch read the same files (options.txt) one after the
// other, and the player's FIFO at options.txt is one cause. Scopes do not nest: an inner one is a no-op.
class OptionsFileWarnings {
 public:
  OptionsFileWarnings();
  ~OptionsFileWarnings();
  OptionsFileWarnings(const OptionsFileWarnings&) = delete;
  OptionsFileWarnings& operator=(const OptionsFileWarnings&) = delete;

 private:
  std::set<std::string> logged_;
  bool owner_ = false;
};

// A file of the game folder as the presets read it.
struct OptionsFileRead {
  std::optional<std::string> bytes;  // the whole content; nothing when missing or left alone
  bool skipped = false;              // there, but no regular file or too large: neither read nor written
};

// The file `relative` below the game folder, links followed, when it is a regular file of at most
// kOptionsFileReadLimit bytes. Nothing there (a link leading nowhere included) gives no bytes. Anything else at
// the name is opened without waiting and never read: one WARN line kOptionsFileSkippedEvent names it and the
// answer is `skipped`. A failure of the system is its error text alone ("Permission denied (os error 13)").
Outcome<OptionsFileRead> read_optional_bytes(const std::filesystem::path& game_folder, std::string_view relative);

// The system's text used when a file that must be text is not valid UTF-8.
inline constexpr std::string_view kNotUtf8Text = "el contenido no es texto UTF-8 valido";

// Replaces `path` with `bytes` through a unique temporary file beside it (flushed, then renamed over the
// target); missing parent folders are created. The file keeps the permissions it had; a new file gets
// 0600. A failure is the system's error text alone, or, when the folder of `path` is the player's link, the
// game folder's text for one that leads nowhere and files::linked_write_failure's for a full or read-only drive. Only for the launcher's own files at the top of the game
// folder (its markers), which are always plain files there: a symbolic link at `path` itself is replaced by
// the rename, as itself, and what it pointed at stays as it was.
std::optional<std::string> replace_keeping_mode(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` as the file `relative` below the game folder the way a pack's files are placed there: its
// folder is reached through descriptors (files/beneath.h), missing folders created and the folders the player
// linked entered as any folder; a file that is itself a link is written through, so that what it leads to
// gets the bytes and the link stays a link. The bytes go to a new temporary under a unique name in the real
// file's folder, flushed, and renamed onto it there; the folder is flushed after the rename. The file keeps
// the permissions of the regular file named `mode_name` in that folder (its own name when empty), 0600 when
// there is none. A link that leads nowhere, or to no folder or file, fails with the core's text naming it
// (files::kLinkLeadsNowhereText + the linked folder, files::kFileLinkLeadsNowhereText + `relative`) and
// nothing is created where it leads; a full or read-only drive behind a link fails with files::kLinkedDiskFullText
// or files::kLinkedReadOnlyText + the link; any other failure is the system's error text alone. Leftover temporaries
// of earlier calls for the same name are removed first from the game folder's own folders (a sweep never
// reaches behind a link).
std::optional<std::string> replace_in_game_folder(const std::filesystem::path& game_folder, std::string_view relative,
                                                  std::string_view bytes, std::string_view mode_name = {});

// The lines of an options text: split at "\n", a "\r" directly before the "\n" belongs to the line end; a
// last piece without "\n" is a line when it is not empty (its "\r" stays); an empty text has no line.
std::vector<std::string_view> option_lines(std::string_view text);

// The pieces of a text, each ending just after a "\n"; the last may have none; an empty last piece is none.
std::vector<std::string_view> line_pieces(std::string_view text);

// A stub options file: its lines (split at "\n"), each trimmed of white space, empty ones left out, are
// exactly the single line "lang:es_es". An empty file is not a stub.
bool is_stub_options(std::string_view text);

inline constexpr std::string_view kLanguageLine = "lang:es_es";

// The game's live options file, at the top of the game folder.
inline constexpr std::string_view kOptionsFileName = "options.txt";
// The launcher's stub is 11 bytes; a file larger than this is the player's whatever it holds.
inline constexpr std::size_t kStubOptionsReadLimit = 4096;

// Whether the game folder's options.txt is the launcher's stub (is_stub_options), so that a pack's own options
// (or the defaults mod's) may take its place. Only a regular file at that name counts, read only up to
// kStubOptionsReadLimit bytes: a link there is the player's whatever it leads to, and a folder, a FIFO, a
// larger file or one that cannot be read is never the stub. The game folder itself may be a link.
bool holds_stub_options(const std::filesystem::path& game_folder);

}  // namespace quillon::prepare
