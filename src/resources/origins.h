#pragma once

#include <string_view>

// Every outside origin the page may reach, in one place. The content security policy is assembled from these;
// the page's own origin is the custom scheme below.
namespace quillon::resources::origins {

// The page's own origin: the custom scheme the window shell serves the embedded interface from.
inline constexpr std::string_view kAppScheme = "quillon";
inline constexpr std::string_view kAppOrigin = "quillon://localhost";

// The community.
inline constexpr std::string_view kCommunitySite = "https://ferncastwood.com";
inline constexpr std::string_view kCommunitySubdomains = "https://*.ferncastwood.com";
inline constexpr std::string_view kCommunityApi = "https://api.ferncastwood.com";
inline constexpr std::string_view kMakerPages = "https://tamvorex.github.io";
inline constexpr std::string_view kAllGithubPages = "https://*.github.io";
inline constexpr std::string_view kReleaseFeed = "https://github.com";
inline constexpr std::string_view kGithubRaw = "https://raw.githubusercontent.com";

// Game assets, skins and avatars.
inline constexpr std::string_view kGameAssetMirror = "https://assets.mcasset.cloud";
inline constexpr std::string_view kAvatarHeads = "https://mc-heads.net";
inline constexpr std::string_view kAvatarRender = "https://crafatar.com";  // also renders skins for the page
inline constexpr std::string_view kAvatarMinotar = "https://minotar.net";
inline constexpr std::string_view kSkinTextures = "https://textures.minecraft.net";
inline constexpr std::string_view kSkinTexturesPlain = "http://textures.minecraft.net";

// Mod hosts, the store platform and Discord.
inline constexpr std::string_view kModrinthCdn = "https://cdn.modrinth.com";
inline constexpr std::string_view kCurseforgeMedia = "https://media.forgecdn.net";
inline constexpr std::string_view kStoreSubdomains = "https://*.tebex.io";
inline constexpr std::string_view kStoreApex = "https://tebex.io";
inline constexpr std::string_view kDiscordCdn = "https://cdn.discordapp.com";

// The interface's development server and the loopback back-end used while developing.
inline constexpr std::string_view kDevServer = "http://localhost:1420/";

}  // namespace quillon::resources::origins
