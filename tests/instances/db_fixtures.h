#pragma once

// Small database files for the tests of the local database.
namespace quillon::instances::fixtures {

// A complete database in the file form: one instance with its manifest (already saved, so with blank web
// URLs and no packages), an access code, a member and the install state.
inline constexpr const char* kNormal = R"({
  "instances": [
    {
      "uuid": "a1",
      "display_name": "Isla",
      "launcher_label": "",
      "description": "d",
      "thumbnail_uid": "t",
      "icon_uid": "i",
      "minecraft_version": "1.21.1",
      "loader": "fabric",
      "loader_version": "0.16.14",
      "fabric_loader_version": "0.16.10",
      "public": false,
      "premium_only": false,
      "access_locked": false,
      "access_lock_reason": null,
      "online_players": 0,
      "archived": false,
      "status": "ready",
      "size": 0,
      "created_at": "2025-03-01T09:05:00+00:00",
      "updated_at": "2025-03-01T09:05:00+00:00",
      "tags": [
        "local"
      ],
      "progress": null,
      "release_version": null,
      "current_release_id": null,
      "draft_dirty": null,
      "server_address": null,
      "available_editions": [],
      "default_edition": null,
      "packwiz_urls": {},
      "bedrock_info": null
    }
  ],
  "access_codes": [
    {
      "code": "ABCD-1234",
      "instance_uuid": "a1",
      "max_uses": null,
      "claimed_by": [
        "p1"
      ],
      "expires_at": null,
      "enabled": true
    }
  ],
  "members": [
    {
      "instance_uuid": "a1",
      "profile_id": "p1",
      "profile_name": "Ana",
      "role": "player",
      "joined_at": "2025-03-01T09:05:00+00:00"
    }
  ],
  "manifests": [
    {
      "instance_uuid": "a1",
      "edition": null,
      "motor_quillon_enabled": false,
      "motor_quillon": null,
      "release_id": null,
      "release_version": null,
      "release_checksum": null,
      "minecraft_version": "1.21.1",
      "loader": "fabric",
      "loader_version": "0.16.14",
      "fabric_loader_version": "0.16.10",
      "java_version": 21,
      "memory_mb": 4096,
      "min_ram_mb": null,
      "server_address": null,
      "packwiz_base_url": null,
      "resource_policies": {
        "mods": "strict"
      },
      "launch_args": [],
      "directories": [
        {
          "path": "mods"
        }
      ],
      "files": [
        {
          "path": "mods/a.jar",
          "url": "",
          "size": 10,
          "checksum": "sha1:aa",
          "source": "modrinth",
          "project_id": "P",
          "file_id": "12",
          "hashes": {
            "sha1": "aa",
            "sha512": "bb"
          }
        }
      ],
      "packages": [],
      "libraries": [],
      "assets": []
    }
  ],
  "install_states": [
    {
      "instance_uuid": "a1",
      "status": "ready",
      "downloaded": true,
      "progress": 100,
      "message": "Listo",
      "updated_at": "2025-03-01T09:05:00+00:00",
      "release_id": null,
      "release_version": null,
      "release_checksum": null
    }
  ]
})";

// Older shapes that every load completes: only the three required lists, an instance without manifest,
// another whose only install state is its light edition's, and a manifest whose uuid differs in case.
inline constexpr const char* kLegacy = R"({
  "instances": [
    {"uuid": "b1", "display_name": "B", "description": "", "thumbnail_uid": "", "icon_uid": "",
     "minecraft_version": "1.20.1", "fabric_loader_version": "0.15.0", "public": true, "archived": false,
     "status": "ready", "size": 1, "created_at": "c", "updated_at": "u", "tags": [],
     "server_address": "mc.example.org"}
  ],
  "access_codes": [],
  "members": []
})";

// The same database as an array of its three required lists.
inline constexpr const char* kLegacyArray = R"([
  [["c1", "C", "", "", "", "", "1.21.1", "fabric", "0.16.14", "0.16.10", false, false, false, null, 0, false,
    "ready", 5, "c", "u", [], null, null, null, null]],
  [],
  []
])";

inline constexpr const char* kLightStateOnly = R"({
  "instances": [
    {"uuid": "d1", "display_name": "D", "description": "", "thumbnail_uid": "", "icon_uid": "",
     "minecraft_version": "1.21.1", "fabric_loader_version": "0.16.10", "public": true, "archived": false,
     "status": "ready", "size": 1, "created_at": "c", "updated_at": "u", "tags": []}
  ],
  "access_codes": [],
  "members": [],
  "manifests": [
    {"instance_uuid": "D1", "minecraft_version": "1.21.1", "fabric_loader_version": "0.16.10", "java_version": 21,
     "memory_mb": 4096, "launch_args": [], "directories": [], "files": [], "libraries": [], "assets": []}
  ],
  "install_states": [
    {"instance_uuid": "d1-light", "status": "ready", "progress": 100, "message": "Listo", "updated_at": "u"}
  ]
})";

}  // namespace quillon::instances::fixtures
