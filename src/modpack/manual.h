#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/record.h"
#include "modpack/manifest.h"
#include "modpack/validate.h"

// CurseForge files the launcher may not download itself: the record of one such file, the folders searched
// for copies the player fetched by hand, and the step of the apply that takes such copies into the object
// store.
namespace quillon::modpack {

inline constexpr std::string_view kManualFolder = "manuales";
inline constexpr std::string_view kManualListFile = "manuales.json";

// The project page on the CurseForge site: "https://www.{site}/projects/{project}?fileId={file}".
std::string curseforge_project_page(std::uint64_t project_id, std::uint64_t file_id);
// Whether an address is a page of the CurseForge site: https, host exactly the site or its "www." form, no
// user information, no port.
bool is_curseforge_page(std::string_view address);

struct ManualDownload {
  std::string path;                      // normalised pack-relative path
  std::optional<std::string> file_name;  // as the browser names it
  std::string page_url;
  std::uint64_t project_id = 0;
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;

  bool operator==(const ManualDownload&) const = default;
};

// Keys in the order above; file_name may be null or absent, every other key is required. The positional
// form (an array of the six values) reads too.
const json::Record<ManualDownload>& json_record(json::Tag<ManualDownload>);

// A CurseForge file without a download address, with the page the player gets.
struct ManualCandidate {
  std::string path;  // normalised
  std::string sha512;
  std::uint64_t size = 0;
  CurseforgeSource source;
  std::string page_url;
};

// The folders searched for copies, in order: "manuales" in the modpack folder (created, a failure ignored),
// then the XDG download folder when it is set and absolute, then "Downloads" in the home folder (twice the
// same folder is searched once).
std::vector<std::filesystem::path> manual_copy_folders(const std::filesystem::path& modpack_folder);

// Path -> SHA-512 of the files hashed during one apply.
using ManualHashCache = std::unordered_map<std::string, std::string>;

// The first entry of the folders (in order, not recursive) that is a regular file (symbolic links and
// folders skipped), has the size (any size when it is 0, which is unknown) and the SHA-512 (any case).
// Unlistable folders and unreadable files are
// skipped; each file is hashed at most once per cache.
std::optional<std::filesystem::path> find_file_by_sha512(const std::vector<std::filesystem::path>& folders,
                                                         std::uint64_t size, std::string_view sha512,
                                                         ManualHashCache& cache);

// Copies each candidate found in the folders into the objects folder under its lower-case SHA-512 and turns
// the others into ManualDownload entries, in order. Failures: the system's text of the copy, or
// "La copia manual de {path} no pasó la verificación" (the copy is deleted).
Checked<std::vector<ManualDownload>> take_manual_copies(const std::vector<ManualCandidate>& candidates,
                                                        const std::vector<std::filesystem::path>& folders,
                                                        const std::filesystem::path& objects);

// Opens one address with the system's handler: nothing, or the handler's error text.
using PageOpener = std::function<std::optional<std::string>(const std::string& address)>;

// "modpack/manuales" of the installation's folder, created with its parents: its path, the id's or data
// folder's refusal, or the system's text.
Checked<std::filesystem::path> manual_downloads_folder(std::string_view installation_id);

// Opens the CurseForge pages of the installation's "modpack/manuales.json" in order, each distinct address
// once, skipping pages of other sites: the number opened. Failures: "No hay descargas manuales pendientes
// para esta instancia" when the list cannot be read, the reader's message when it is no list of
// ManualDownload, or the first opener failure (pages opened before stay open).
Checked<std::size_t> open_manual_download_pages(std::string_view installation_id, const PageOpener& open);

}  // namespace quillon::modpack
