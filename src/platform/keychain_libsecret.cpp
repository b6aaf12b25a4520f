/*
 * Stores, reads and clears passwords through libsecret's blocking calls. Each operation copies its
 * string views into zero-terminated strings, passes service and account as the attributes named in
 * the shared schema, and turns a GError into an AppError.
 */
#include <libsecret/secret.h>

#include <memory>

#include "platform/keychain.hpp"

namespace parvello::platform::keychain {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "de.quorvex.parvello.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of the error and frees it on return. A null pointer is allowed and gives the
// fallback text, since store() also comes here when the call fails without setting an error.
error::AppError keychain_error(GError* raw) {
  ErrorPtr e(raw);
  return error::AppError::keychain(e && e->message ? e->message : "unbekannter Fehler");
}

}  // namespace

Status store(std::string_view service, std::string_view account, std::string_view password) {
  const std::string svc(service), acc(account), pw(password);
  const std::string label = svc + " " + acc;
  GError* err = nullptr;
  // The attributes are name and value pairs closed by nullptr. Storing again under the same pair
  // replaces the password.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), nullptr,
                                           &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (!ok || err != nullptr) return fail(keychain_error(err));
  return {};
}

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(),
                                          nullptr);
  if (err != nullptr) return fail(keychain_error(err));
  // Null without an error means that no entry matched, so the caller gets an empty optional, not a
  // failure.
  if (pw == nullptr) return std::optional<std::string>{};
  std::string value(pw);
  secret_password_free(pw);
  return std::optional<std::string>{std::move(value)};
}

Status remove(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* err = nullptr;
  // The returned flag is left aside because it is also false when nothing matched; only the error
  // tells of a failure.
  secret_password_clear_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (err != nullptr) return fail(keychain_error(err));
  return {};
}

}  // namespace parvello::platform::keychain
