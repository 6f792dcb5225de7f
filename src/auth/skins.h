#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"
#include "common/time.h"

// The skin commands: "apply_skin" uploads a chosen PNG with a model, "apply_current_skin_variant" uploads
// the account's current skin again with another model. Both store the changed profile.
namespace quillon::auth {

inline constexpr std::string_view kEmptySkinText = "selecciona una skin PNG valida";
inline constexpr std::string_view kNoCurrentSkinText = "Minecraft no devolvio la textura actual de la skin";
inline constexpr std::string_view kSkinFileName = "quillon-skin.png";

// "slim" when the lower-cased text is exactly "slim"; "classic" otherwise.
std::string skin_model(std::string_view requested);

// The multipart/form-data body of an upload: the "variant" field, then the "file" part with the bytes.
std::string skin_upload_body(std::string_view boundary, std::string_view model, std::span<const std::uint8_t> image);

// POST "/minecraft/profile/skins"; answers the profile the services return, its avatar address carrying
// "&t={unix seconds}" so that the interface loads the new head.
Outcome<MinecraftProfile> upload_skin(std::span<const std::uint8_t> image, std::string_view access_token,
                                      std::string_view requested_model, const Clock& clock = system_clock());

Outcome<MinecraftProfile> apply_skin(std::string_view client_id, std::span<const std::uint8_t> texture,
                                     std::string_view variant, const Clock& clock = system_clock());

Outcome<MinecraftProfile> apply_current_skin_variant(std::string_view client_id, std::string_view variant,
                                                     const Clock& clock = system_clock());

}  // namespace quillon::auth
