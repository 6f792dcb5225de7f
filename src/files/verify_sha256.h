#pragma once

#include <string_view>

#include "common/outcome.h"

// The check of a downloaded file (the engine jar before the game starts) against an expected SHA-256.
namespace quillon::files {

// Written to the launcher log (INFO, launcher, status) before anything else, followed by the path.
inline constexpr std::string_view kVerifyingChecksum = "verificando checksum de ";

// Whether the file at `path` has the SHA-256 `expected`, in this order:
//   1. the log line "verificando checksum de {path}"; when it cannot be written its error text is the answer
//      and the file is not read;
//   2. `expected` is trimmed of white space, and an exact lower-case "sha256:" prefix is dropped (a prefix in
//      any other case stays, so the text is then no digest);
//   3. anything but 64 hex digits (either case) answers false without reading the file;
//   4. the file's digest, compared without regard to ASCII case; the system's text when it cannot be read
//      (a missing file is an error, not false).
// The file is streamed through the digest, so its size has no limit and memory stays bounded; the answer is
// the one a digest of the whole content read at once gives.
Outcome<bool> verify_sha256(std::string_view path, std::string_view expected);

}  // namespace quillon::files
