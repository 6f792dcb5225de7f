#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The names under which a writer stages a file beside it before renaming it onto its own name, and the
// names and paths no file system takes. A temporary holds the file's name, the writer's marker and a unique text; it
// fits in one name the file system takes whatever the file is called (a pack may ship a file named with 250
// bytes): the file's name is shortened, never cut inside a UTF-8 character, so that the marker and the unique
// text, by which the leftover sweeps know a temporary, always stay whole. A name longer than any file system
// takes, or a path longer than the system takes in one call, is refused with a sentence naming it, before
// anything is written.
namespace quillon::files {

// The most bytes one name of a path may have on the file systems the launcher runs on (NAME_MAX).
inline constexpr std::size_t kMaxNameBytes = 255;
// The most bytes a path below a game folder may have ("/" separated, empty and "." components left out): the
// system's own limit for a path it takes in one call (PATH_MAX without its terminating NUL). A pack that names a
// longer one is refused, as one with a name too long is.
inline constexpr std::size_t kMaxPathBytes = 4095;

// A path with a name that the file system does not take; followed by the path as given.
inline constexpr std::string_view kNameTooLongText =
    "El nombre de un archivo es demasiado largo para el sistema de archivos: ";
// A path longer than kMaxPathBytes; followed by the path as given, cut for display (shown_path).
inline constexpr std::string_view kPathTooLongText =
    "La ruta de un archivo es demasiado larga para el sistema de archivos: ";

// The refusal of `relative` ("/" or "\" separated) that no file system can hold: kPathTooLongText +
// shown_path(relative) when its components, joined with "/" (empty and "." ones left out), take more than
// kMaxPathBytes; else kNameTooLongText + `relative` when one of its names is longer than `name_limit` bytes;
// nothing when it fits. One pass over the text.
std::optional<std::string> too_long_for_file_system(std::string_view relative, std::size_t name_limit = kMaxNameBytes);
// Whether `text` is (or, after a caller's prefix, holds) one of the two failures above.
bool is_too_long_for_file_system(std::string_view text);
// The bytes of `relative` once its components are joined with "/" (empty and "." ones left out).
std::size_t joined_path_bytes(std::string_view relative);

// `path` ("/" or "\" separated) as a sentence shows it: whole up to kShownPathBytes, else its start and its end
// around "…", each cut before a UTF-8 character. The end is the last half of kShownPathBytes or, when the file's
// name (the last component) is longer and a file system takes it (kMaxNameBytes at most), that name whole with the
// separator before it; the start takes what the end leaves of kShownPathBytes, half at most and kShownStartBytes at
// least. So a shown path takes at most kShownPathBytes, or kShownStartBytes + 4 + the name's bytes for a long
// name (309 for 255); a path the cut would not shorten is shown whole.
inline constexpr std::size_t kShownPathBytes = 200;
inline constexpr std::size_t kShownStartBytes = 50;
std::string shown_path(std::string_view path);

// The longest name the file system of the open folder `folder` takes: what it says of itself, at most
// kMaxNameBytes (kMaxNameBytes when it says nothing usable).
std::size_t name_limit(int folder);

// The longest start of `text` of at most `limit` bytes that ends before a UTF-8 character begins (a text
// that is not UTF-8 is cut at `limit`).
std::string_view utf8_start(std::string_view text, std::size_t limit);

// `name` followed by `tail`, with `name` shortened to its utf8_start (one character at least) where both
// together would be longer than `limit`.
std::string fitted_name(std::string_view name, std::string_view tail, std::size_t limit = kMaxNameBytes);

// The parts of a temporary around its unique text: "." + name + `before` + unique text + `after`.
struct TemporaryForm {
  std::string_view before;
  std::string_view after;
};
// "." + name + ".quillon-tmp-" + a UUID text: pack downloads, package entries, the launcher's own small files.
inline constexpr TemporaryForm kStagedForm{".quillon-tmp-", ""};
// "." + name + "." + a UUID text + ".quillon-tmp": modpack placements and the game's options files.
inline constexpr TemporaryForm kPlacementForm{".", ".quillon-tmp"};

// The temporary of `name` in `form` with `unique`, the name shortened (fitted_name) so that the whole takes at
// most `limit` bytes.
std::string temporary_name(std::string_view name, TemporaryForm form, std::string_view unique,
                           std::size_t limit = kMaxNameBytes);
// The same with a fresh UUID text, fitting the file system of the open folder it is made in (name_limit).
std::string temporary_name_in(int folder, std::string_view name, TemporaryForm form);

// Whether `candidate` is a temporary in `form` with a UUID text, of any file (a name part of one byte at
// least).
bool is_temporary(std::string_view candidate, TemporaryForm form);
// Whether `candidate` is a temporary in `form` with a UUID text of the file `name`: its whole name, or a start
// of it as temporary_name shortens it (one that ends before a character, in a temporary of at most
// kMaxNameBytes).
bool is_temporary_of(std::string_view name, std::string_view candidate, TemporaryForm form);

}  // namespace quillon::files
