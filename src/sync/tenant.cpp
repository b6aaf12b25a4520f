/*
 * Registers this installation at the relay and ties an eBay account to it. run_startup drives the
 * usual path: ensure_registered returns the stored tenant token or has register_installation fetch
 * one, then the bind callback, which is bind_ebay when started by spawn, sends the eBay access
 * token with the tenant token as bearer. The tenant token is kept as a secret, while the tenant
 * id, the bound account and the last bind error are settings written through put.
 */
#include "sync/tenant.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/app_handle.hpp"
#include "config/endpoints.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "platform/device.hpp"
#include "platforms/ebay/auth.hpp"
#include "runtime/runtime.hpp"
#include "secrets/secrets.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"

namespace parvello::sync::tenant {
namespace {

constexpr std::string_view kLog = "parvello_lib::sync::tenant";
constexpr std::chrono::seconds kRegisterTimeout{15};
constexpr std::chrono::seconds kBindTimeout{20};
constexpr std::chrono::seconds kLongestRegisterRetry{300};

// Two registrations at once (start-up and a sign-in) could each create a tenant and
// store the wrong one last; they take turns instead.
std::mutex& registration_lock() {
  static std::mutex m;
  return m;
}

std::expected<std::string, std::string> member_text(const nlohmann::json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return std::unexpected(text::cat("Feld „", key, "“ fehlt"));
  if (!j[key].is_string()) return std::unexpected(text::cat("Feld „", key, "“ ist kein Text"));
  return j[key].get<std::string>();
}

net::Limits limits(std::chrono::seconds total) {
  net::Limits l;
  l.total_timeout = total;
  return l;
}

// The tenant token travels both ways: only over https, or plain http to this computer.
Status check_secure(const std::string& base) {
  if (net::allows_credentials(base)) return {};
  return fail_message(platforms::ebay::auth::insecure_relay_text(base));
}

Result<std::string> register_installation(app::AppHandle& app) {
  const std::string base = relay_url(app);
  // Checked before the request is built, because the answer to it carries the new tenant token.
  if (auto ok = check_secure(base); !ok) return fail(ok.error());
  auto req = net::Request::post_json(
      base + "/tenant/register",
      Json{{"geraet", platform::device_name()}, {"version", std::string(config::kVersion)}}.dump());
  auto res = net::send(req, limits(kRegisterTimeout));
  if (!res) return fail_message(net::failure_text(net::kRelay, res.error()) + ".");
  if (res->status < 200 || res->status > 299)
    return fail_message("Relay-Registrierung abgelehnt (HTTP " + net::status_text(res->status) + ")");
  auto body = net::parse_json_body(res->body);
  if (!body) return fail_message("Relay-Antwort unlesbar: " + body.error());
  // Both fields are checked before anything is stored, so an incomplete answer leaves the previous
  // token and tenant id in place.
  auto mandant = member_text(*body, "mandant");
  if (!mandant) return fail_message("Relay-Antwort unlesbar: " + mandant.error());
  auto token = member_text(*body, "token");
  if (!token) return fail_message("Relay-Antwort unlesbar: " + token.error());
  // The secret goes first: if it cannot be stored, the call fails and the tenant id setting still
  // belongs to the old token.
  if (auto stored = secrets::set_secret("relay_tenant_token", *token); !stored) return fail(stored.error());
  put(app, "relay_tenant_id", *mandant);
  logging::info(kLog, "Relay: Installation registriert (Mandant " + text::abbreviate(*mandant, 8) + ")");
  return *token;
}

}  // namespace

std::string relay_url(app::AppHandle& app) {
  auto stored = db::settings::read_non_empty(app.db(), "relay_url");
  // A failed read takes the default address just as an unset one does. Trailing slashes are cut
  // because callers append paths that begin with one.
  std::string url = (stored && *stored) ? **stored : std::string(config::kDefaultRelayUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void put(app::AppHandle& app, std::string_view key, std::string_view value) {
  (void)db::settings::write(app.db(), key, value);
}

Result<std::string> ensure_registered(app::AppHandle& app) {
  // The lookup happens under the lock as well, so a caller that waited for another's registration
  // finds the new token and does not register a second time.
  std::lock_guard turn(registration_lock());
  auto stored = secrets::get_secret("relay_tenant_token");
  if (stored && *stored) return **stored;
  return register_installation(app);
}

Result<std::string> register_anew(app::AppHandle& app) {
  // The lambda limits the lock to the registration itself. bind_ebay below reaches
  // ensure_registered, which takes the same non-recursive mutex, so still holding it there would
  // deadlock.
  auto token = [&] {
    std::lock_guard turn(registration_lock());
    return register_installation(app);
  }();
  if (!token) return token;
  // Emptied before the binding is tried, so that after a failed one the setting does not name an
  // account bound to the former tenant.
  put(app, "relay_bound_ebay", "");
  if (auto bound = bind_ebay(app); !bound) logging::warn(kLog, "Relay-Bindung: " + bound.error().text());
  return token;
}

Result<std::string> bind_access_token(app::AppHandle& app, const std::string& access_token, const std::string& env) {
  auto tenant_token = ensure_registered(app);
  if (!tenant_token) return fail(tenant_token.error());
  const std::string base = relay_url(app);
  // Checked again here, since ensure_registered returns a stored token without looking at the
  // address, and this request carries two tokens.
  if (auto ok = check_secure(base); !ok) return fail(ok.error());
  auto req =
      net::Request::post_json(base + "/tenant/bind-ebay", Json{{"access_token", access_token}, {"env", env}}.dump());
  req.authorization = "Bearer " + *tenant_token;
  auto res = net::send(req, limits(kBindTimeout));
  // Without an HTTP answer, both bind settings keep their earlier values; only an answer from the
  // relay changes them.
  if (!res) return fail_message(net::failure_text(net::kRelay, res.error()) + ".");
  auto parsed = net::parse_json_body(res->body);
  // An unreadable body becomes JSON null and fails the is_object tests below. The HTTP status
  // alone then decides: a 200 without a usable "username" still counts as bound, with an empty
  // name.
  const nlohmann::json body = parsed ? *parsed : nlohmann::json(nullptr);
  if (res->status >= 200 && res->status <= 299) {
    std::string user;
    if (body.is_object() && body.contains("username") && body["username"].is_string())
      user = body["username"].get<std::string>();
    put(app, "relay_bound_ebay", user);
    put(app, "relay_bind_error", "");
    logging::info(kLog, "Relay: eBay-Konto " + user + " an diese Installation gebunden");
    return user;
  }
  std::string hint;
  if (body.is_object() && body.contains("hinweis") && body["hinweis"].is_string())
    hint = body["hinweis"].get<std::string>();
  const std::string status = net::status_text(res->status);
  put(app, "relay_bind_error", "HTTP " + status + " " + hint);
  return fail_message("Der Relay konnte das eBay-Konto nicht zuordnen (HTTP " + status + "). " + hint);
}

Result<std::optional<std::string>> bind_ebay(app::AppHandle& app) {
  auto adapter = worker::ebay_adapter(app);
  if (!adapter) return fail(std::move(adapter.error()));
  // The outer result tells a failure, the inner optional a missing account. The latter is passed
  // on as an empty success, so run_startup logs no warning for it.
  if (!*adapter) return std::optional<std::string>{};
  const auto& a = **adapter;
  if (a.env.is_mock() || !a.tokens) return std::optional<std::string>{};
  auto user = bind_access_token(app, a.tokens->access_token, std::string(a.env.name()));
  if (!user) return fail(std::move(user.error()));
  return std::optional<std::string>(std::move(*user));
}

void run_startup(app::AppHandle& app, const std::function<bool(std::chrono::seconds)>& sleep,
                 const std::function<Result<std::optional<std::string>>(app::AppHandle&)>& bind) {
  if (!sleep(std::chrono::seconds(3))) return;
  // A relay that is down at the first start must not leave push off for the whole run.
  std::chrono::seconds retry{5};
  while (true) {
    auto registered = ensure_registered(app);
    if (registered) break;
    logging::warn(kLog, text::cat("Relay-Registrierung: ", registered.error().text(), " — neuer Versuch in ",
                                  static_cast<std::int64_t>(retry.count()), " s"));
    if (!sleep(retry)) return;
    // Waits run 5, 10, 20, 40, 80, 160 and then 300 s, as doubling 160 to 320 hits the cap.
    retry = std::min(retry * 2, kLongestRegisterRetry);
  }
  if (!sleep(std::chrono::seconds(20))) return;
  // Binding is tried once here; a failure is logged and ends the task without a retry.
  auto bound = bind(app);
  if (!bound) logging::warn(kLog, "Relay-Bindung: " + bound.error().text());
}

void spawn(app::AppHandle& app) {
  // app is captured by reference, so it has to outlive the loop.
  app.runtime().spawn_loop("sync::tenant", [&app] {
    run_startup(
        app, [&app](std::chrono::seconds d) { return app.runtime().sleep_for(d); }, bind_ebay);
  });
}

}  // namespace parvello::sync::tenant
