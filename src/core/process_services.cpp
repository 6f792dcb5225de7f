#include "core/process_services.h"

#include <optional>
#include <string>

#include "net/http_client.h"
#include "net/session.h"
#include "platform/credentials.h"

namespace quillon::core {

namespace {

// The stored launcher session, read afresh on every use; nothing when there is none or the store fails.
std::optional<std::string> stored_launcher_session() {
  const platform::CredentialEntryOpen opened = platform::launcher_session_entry();
  if (!opened.entry) return std::nullopt;
  platform::SecretLookup lookup = opened.entry->get();
  if (lookup.status != platform::SecretLookup::Status::found) return std::nullopt;
  return std::move(lookup.value);
}

}  // namespace

void connect_process_services() {
  // libcurl's global set-up is not thread-safe: let the first client come into being here.
  { net::HttpClient set_up; }
  net::set_session_token_source(stored_launcher_session);
}

}  // namespace quillon::core
