#pragma once

#include <string>

namespace quillon::java {

// A shell script body that prints what a JDK's probe prints: the properties, then the version line.
inline std::string jdk_script(const std::string& version, const std::string& arch = "amd64") {
  return "cat >&2 <<'END'\nProperty settings:\n    java.version = " + version +
         "\n    java.version.date = 2024-01-16\n    os.arch = " + arch + "\n\nopenjdk version \"" + version +
         "\" 2024-01-16\nEND\n";
}

}  // namespace quillon::java
