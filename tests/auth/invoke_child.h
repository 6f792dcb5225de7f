#pragma once
// Runs quillon-invoke (QUILLON_INVOKE_PATH, set by the test's build) as a child process, as the interface's
// bridge would run one command: its exit status and what it printed on standard output (the reply, or the
// failure text), trailing line breaks removed.
#include <cstdio>
#include <string>

namespace quillon::auth::test {

struct ChildRun {
  int status = -1;
  std::string out;
};

// With `errors_file`, standard error (the events) goes to that file.
inline ChildRun run_invoke(const std::string& command, const std::string& arguments = "{}",
                           const std::string& errors_file = "") {
  ChildRun r;
  std::string line = std::string("'") + QUILLON_INVOKE_PATH + "' " + command + " '" + arguments + "'";
  if (!errors_file.empty()) line += " 2> '" + errors_file + "'";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  r.status = ::pclose(pipe);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r;
}

}  // namespace quillon::auth::test
