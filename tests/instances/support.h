#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/json_text.h"

// Small builders of record texts and files for the tests of this folder.
namespace quillon::instances::test {

using ::quillon::testing::Members;
using ::quillon::testing::object_text;
using ::quillon::testing::without_position;

// The instance that the file tests lay out.
inline constexpr std::string_view kId = "quillon-rpg";

// Writes `text` as the whole file at `path`, creating its folders.
inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The required keys of an instance, with plain values.
inline Members instance_required() {
  return {{"uuid", "\"u1\""},
          {"display_name", "\"Isla\""},
          {"description", "\"d\""},
          {"thumbnail_uid", "\"t\""},
          {"icon_uid", "\"i\""},
          {"minecraft_version", "\"1.21.1\""},
          {"fabric_loader_version", "\"0.16.10\""},
          {"public", "true"},
          {"archived", "false"},
          {"status", "\"ready\""},
          {"size", "42"},
          {"created_at", "\"2025-01-02T03:04:05+00:00\""},
          {"updated_at", "\"2025-01-02T03:04:06+00:00\""},
          {"tags", "[]"}};
}

// The ten required keys of a manifest.
inline Members manifest_required() {
  return {{"instance_uuid", "\"u1\""},
          {"minecraft_version", "\"1.21.1\""},
          {"fabric_loader_version", "\"0.16.10\""},
          {"java_version", "21"},
          {"memory_mb", "4096"},
          {"launch_args", "[]"},
          {"directories", "[]"},
          {"files", "[]"},
          {"libraries", "[]"},
          {"assets", "[]"}};
}

}  // namespace quillon::instances::test
