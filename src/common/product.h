#pragma once

// Fixed identity of the product, shared by every module.
namespace quillon {

inline constexpr const char* kProductName = "Quillon Launcher";
inline constexpr const char* kBundleIdentifier = "com.ferncastwood.launcher";
inline constexpr const char* kVersion = QUILLON_VERSION;
// The maker's web domain, named in product tokens of outgoing requests.
inline constexpr const char* kMakerDomain = "ferncastwood.com";

}  // namespace quillon
