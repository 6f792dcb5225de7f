#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fd_io.h"
#include "common/outcome.h"

// Folders walked depth first with one of them open at a time: each is entered from the one above it by its name,
// never through a link, and left through "..", which must be the folder it was entered from. However deep or wide
// the tree, the walk holds two descriptors and builds each folder's path once, so its time is that of the names it
// lists.
namespace quillon::files {

// One folder of the walk, open as `folder`, at `path` (the path given for the top, then "/" and the names below
// it): what is in it is handled, and the names of the folders below it to enter come back (each a folder at the
// time it was listed; one that is a link by then is not entered), or a failure text that ends the walk.
using FolderVisit = std::function<Outcome<std::vector<std::string>>(int folder, const std::string& path)>;
// A folder left once everything below it was walked: `above` is the folder it is named `name` in. Nothing, or a
// failure text that ends the walk.
using FolderLeave = std::function<std::optional<std::string>(int above, const std::string& name)>;

// What a walk does with an entry that is no folder, in the open folder `folder` at `path`, looked at without
// following a link (`info`): nothing, or a failure text that ends the walk.
using EntryVisit = std::function<std::optional<std::string>(int folder, const std::string& path,
                                                            const std::string& name, const struct stat& info)>;

// A FolderVisit that hands each entry of a folder that is no folder to `entry` and has the walk enter the folders.
// A name gone between the listing and its look is passed over.
FolderVisit visit_entries(EntryVisit entry);

// Walks `top` (named `path`) and everything below it. The first failure: a visit's or a leave's text, or the
// system's text of a folder that could not be entered or left (ESTALE's when ".." is no longer the folder it came
// from: the tree was moved while it was walked).
std::optional<std::string> walk_folders(UniqueFd top, std::string path, const FolderVisit& visit,
                                        const FolderLeave& leave = {});

// The names in the open folder `folder`, "." and ".." left out; the system's text when it cannot be listed.
Outcome<std::vector<std::string>> folder_names(int folder);

// Removes `root` and everything below it, never following a link (a link is removed as itself); nothing is
// there to remove is no failure. The system's text of the first step that fails.
std::optional<std::string> remove_tree(const std::filesystem::path& root);

}  // namespace quillon::files
