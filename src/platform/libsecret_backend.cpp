/*
 * Keeps credentials in the Secret Service through libsecret, one item per (service, account) pair,
 * both stored as string attributes of a single schema. Each public call first passes the names
 * through `open`'s check, then copies them into owned strings and builds an attribute table that
 * points into those strings. It then makes one synchronous libsecret call with no cancellable and
 * maps the returned value, flag and GError onto the backend's status types. GLib objects are held
 * in unique_ptrs with matching deleters, so every early return frees them.
 */
#include "platform/libsecret_backend.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include "common/unicode.h"

namespace quillon::platform {
namespace {

// Built once, on the first call, as a function-local static. The memset zeroes the unused
// attribute slots, so the list ends after "account", since libsecret stops at the first attribute
// with no name.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "com.ferncastwood.launcher.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The attribute table of one entry; it points into the two strings, which must outlive it.
std::unique_ptr<GHashTable, HashTableDeleter> attributes_of(const std::string& service,
                                                            const std::string& account) {
  // The table is created without key or value destroy functions, so unref frees only the table and
  // never the strings. Keys are literals and values point into the caller's strings.
  std::unique_ptr<GHashTable, HashTableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

std::string error_text(GError* error, const char* fallback) {
  // Either a null error or an error with no message gives the fallback text, e.g. a store that
  // returns false without setting an error.
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

// An embedded NUL is refused because the names reach libsecret through c_str, where the name would
// end early and match a different entry.
bool acceptable_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos && is_valid_utf8(name);
}

}  // namespace

// Touches no store: it only validates both names, giving the refusal text or nothing, and every
// other method runs it first.
std::optional<std::string> LibsecretBackend::open(std::string_view service, std::string_view account) {
  if (!acceptable_name(service) || !acceptable_name(account)) {
    return std::string("the credential store does not accept this entry name");
  }
  return std::nullopt;
}

SecretLookup LibsecretBackend::read(std::string_view service_name, std::string_view account_name) {
  if (auto refused = open(service_name, account_name)) {
    return {SecretLookup::Status::failed, {}, *refused};
  }
  // Owned copies give NUL-terminated text, and they are declared before `attributes`, so they
  // outlive the table that points into them.
  const std::string service(service_name);
  const std::string account(account_name);
  auto attributes = attributes_of(service, account);
  GError* raw_error = nullptr;
  std::unique_ptr<SecretValue, ValueDeleter> value(
      secret_password_lookupv_binary_sync(credential_schema(), attributes.get(), nullptr, &raw_error));
  // Wrapped at once, so the error is freed on every return path below.
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (error) return {SecretLookup::Status::failed, {}, error_text(error.get(), "secret lookup failed")};
  // No value and no error means no matching item.
  if (!value) return {SecretLookup::Status::missing, {}, {}};
  gsize length = 0;
  // The length comes back with the bytes, so a secret holding NUL bytes is copied whole.
  const gchar* data = secret_value_get(value.get(), &length);
  return {SecretLookup::Status::found, std::string(data, length), {}};
}

std::optional<std::string> LibsecretBackend::write(std::string_view service_name, std::string_view account_name,
                                                   std::string_view text) {
  if (auto refused = open(service_name, account_name)) return refused;
  const std::string service(service_name);
  const std::string account(account_name);
  // The item's label is a fixed prefix followed by the account name.
  const std::string label = "Quillon Launcher: " + account;
  auto attributes = attributes_of(service, account);
  std::unique_ptr<SecretValue, ValueDeleter> value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(credential_schema(), attributes.get(),
                                                             SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                             value.get(), nullptr, &raw_error);
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  // Either an error or a false result is a failure; without an error the fallback text is used.
  if (error || !stored) return error_text(error.get(), "secret store failed");
  return std::nullopt;
}

SecretRemoval LibsecretBackend::remove(std::string_view service_name, std::string_view account_name) {
  if (auto refused = open(service_name, account_name)) {
    return {SecretRemoval::Status::failed, *refused};
  }
  const std::string service(service_name);
  const std::string account(account_name);
  auto attributes = attributes_of(service, account);
  GError* raw_error = nullptr;
  // A false result without an error means nothing matched, reported as missing rather than failed.
  const gboolean removed = secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &raw_error);
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (error) return {SecretRemoval::Status::failed, error_text(error.get(), "secret removal failed")};
  return {removed ? SecretRemoval::Status::removed : SecretRemoval::Status::missing, {}};
}

}  // namespace quillon::platform
