#pragma once

#include <string>
#include <string_view>

#include "common/digest.h"
#include "modpack/validate.h"

// What the archive and package tests share: digests of contents, check results as text, two small files.
namespace quillon::modpack::testing {

inline std::string sha512_of(std::string_view bytes) { return digest_hex(DigestAlgorithm::Sha512, bytes); }

inline std::string verdict(const Check& check) { return check ? "<ok>" : check.error(); }

inline const std::string kFileA = "alpha contents\n";
inline const std::string kFileB = "client option=1\n";

}  // namespace quillon::modpack::testing
