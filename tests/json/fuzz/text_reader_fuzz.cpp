// Reads arbitrary bytes as several records. Whatever is accepted must be written back and read again to the
// same value, from text and from a parsed value; whatever is refused must carry a position.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "instances/install_state.h"
#include "instances/instance_types.h"
#include "json/json.h"
#include "sample_records.h"

namespace {

using namespace quillon;

// Prints the message and a newline to stderr, then aborts, so the fuzzer records the current input
// as a failing case.
[[noreturn]] void crash(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

void check_error(const json::Error& e) {
  // Lines count from 1. The column may be 0, which happens when the error comes before any byte of
  // that line has been read, as for an empty input.
  if (e.line < 1 || e.column < 0) crash("error without a position");
  std::string suffix = " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  if (e.message.size() < suffix.size() || e.message.compare(e.message.size() - suffix.size(), suffix.size(), suffix))
    crash("error text does not end with its position");
}

// Reads the bytes as one type T. A refusal only has its error checked; an acceptance is checked
// through indented text, compact text and a parsed value.
template <class T>
void round_trip(std::string_view text) {
  auto r = json::parse<T>(text);
  if (!r.ok()) {
    check_error(r.error());
    return;
  }
  const std::string pretty = json::to_pretty(*r);
  auto again = json::parse<T>(pretty);
  // Writing the value indented must give text that reads back to an equal value.
  if (!again.ok() || !(*again == *r)) crash("indented text does not read back");
  // The indented text must be a fixed point: writing the re-read value again gives the same bytes.
  if (json::to_pretty(*again) != pretty) crash("indented text is not stable");

  const std::string compact = json::to_compact(*r);
  // With no callback and exceptions turned off, nlohmann returns a discarded value instead of
  // throwing. So the compact output must also count as JSON for nlohmann.
  auto parsed = nlohmann::json::parse(compact, nullptr, false);
  if (parsed.is_discarded()) crash("compact text is not JSON");
  // The value reader, starting from the parsed value, must agree with what the text reader
  // produced.
  auto from_value = json::from_value<T>(std::move(parsed));
  if (!from_value.ok() || !(*from_value == *r)) crash("compact text does not read back from a parsed value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Views the fuzzer's bytes without copying them. The text need not be valid UTF-8 or end in a
  // NUL.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each type reads the same bytes on its own, so one type refusing them does not stop the others
  // being tried.
  round_trip<json_test::Sample>(text);
  round_trip<json_test::Top>(text);
  round_trip<instances::InstanceInstallState>(text);
  round_trip<instances::BedrockConnectionInfo>(text);
  round_trip<std::vector<instances::InstanceEdition>>(text);
  // The lenient parse ignores whatever follows the first value. Only its error position is
  // checked, with no round trip.
  auto lenient = json::parse_lenient<json_test::Sample>(text);
  if (!lenient.ok()) check_error(lenient.error());

  // The same bytes as a parsed value, where nlohmann accepts them.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    auto r = json::from_value<json_test::Sample>(std::move(value));
    // Errors from a parsed value carry no text position, so line must stay 0.
    if (!r.ok() && r.error().line != 0) crash("value error with a position");
  }
  return 0;
}
