#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/client_home.h"
#include "common/time.h"
#include "core/body_result.h"
#include "core/command_context.h"

namespace quillon::core {

// `library_list`: one fixed library item, stamped with `now`.
std::string library_list_json(TimePoint now);

// `directory_list`: one fixed root folder "mods", stamped with `now`.
std::string directory_list_json(TimePoint now);

// `open_external_url`: trims Unicode white space, accepts only web links and the game's server-adding link,
// and opens the trimmed link.
BodyResult open_external_url(std::string_view url, const Opener& open);

// Whether a trimmed link may be opened: one of the accepted prefixes and no control character.
bool is_openable_url(std::string_view trimmed);

// `open_logs_folder`: `logs_dir` gives the logs folder (or its failure text); the folder is created with its
// parents and opened.
using FolderLookup = std::function<DirResult()>;
BodyResult open_logs_folder(const FolderLookup& logs_dir, const Opener& open);

// `launch_tunnelports`: writes one launcher-log line through `write_log` (which returns its failure text, if
// any) and answers the fixed placeholder text.
using StatusLogWriter = std::function<std::optional<std::string>(std::string_view message)>;
BodyResult launch_tunnelports(const StatusLogWriter& write_log);

}  // namespace quillon::core
