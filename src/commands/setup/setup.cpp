/*
 * Works out how far the installation is set up and stores the wizard's progress. The status is
 * built in two stages: read_stored collects what the database knows under the Db lock, then
 * with_keychain fills in the flags that depend on secrets after the lock is released. Both the
 * plain query and set_onboarding end in status, so they return the same freshly read picture.
 */
#include "commands/setup/setup.hpp"

#include <algorithm>
#include <charconv>

#include "db/settings.hpp"
#include "printing/print_settings.hpp"
#include "secrets/secrets.hpp"
#include "util/text.hpp"

namespace parvello::commands::setup {
namespace {

// The active account with the lowest id wins, the mock server's left out. A failed query is
// treated like no account, so it can't fail the status.
std::optional<std::string> ebay_account(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::optional<std::string>> {
           SQLite::Statement q(conn,
                               "SELECT display_name FROM accounts WHERE platform = 'ebay' AND active = 1 "
                               "AND display_name != 'Mock-Server' ORDER BY id LIMIT 1");
           if (!q.executeStep()) return std::optional<std::string>{};
           return std::optional<std::string>{q.getColumn(0).getString()};
         })
      .value_or(std::nullopt);
}

bool is_set(SQLite::Database& conn, std::string_view key) { return nonempty_setting(conn, key).has_value(); }

}  // namespace

std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key) {
  return db::settings::get(conn, key);
}

// An error from the keychain and a missing entry both come out as false.
bool in_keychain(std::string_view entry) {
  auto found = secrets::get_secret(entry);
  return found && found->has_value();
}

std::int64_t read_step(std::string_view stored) {
  std::string_view digits = stored;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // from_chars would take the "-3" of "+-3", so the digits are checked first.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // from_chars understands a leading minus but not a plus, so the plus is dropped: "+3" is parsed
  // as "3", "-2" as it stands. Calling front() is fine here because the check above ruled out an
  // empty text.
  std::string_view number = stored.front() == '+' ? digits : stored;
  std::int64_t value = 0;
  auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone may still not fit: "9223372036854775808" is one above the largest value,
  // from_chars reports out of range, and the step falls back to 0.
  if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return 0;
  return value;
}

Result<StoredSetup> read_stored(SQLite::Database& conn) {
  StoredSetup out;
  SetupStatus& s = out.status;
  s.ebay_account = ebay_account(conn);
  const auto print = printing::PrintSettings::load(conn);
  s.printer_item_label = print.printer_item_label;
  s.printer_packing_list = print.printer_packing_list;
  auto done_jobs = db::catching([&]() -> Result<std::int64_t> {
    return db::scalar_i64(conn, "SELECT count(*) FROM print_jobs WHERE status = 'done'");
  });
  if (!done_jobs) return fail(done_jobs.error());
  s.label_printed_once = *done_jobs > 0;
  // An unreadable count becomes 0 cartons, unlike the job count above, whose error ends the read.
  s.cartons = db::catching([&]() -> Result<std::int64_t> {
                return db::scalar_i64(conn, "SELECT count(*) FROM package_sizes WHERE active = 1");
              }).value_or(0);
  s.sender_ok = is_set(conn, "sender_name") && is_set(conn, "sender_street") && is_set(conn, "sender_postal_code") &&
                is_set(conn, "sender_city");
  // An unset value is no match for "1", so the flag is false until the wizard has stored it.
  s.onboarding_done = nonempty_setting(conn, "onboarding_done") == "1";
  s.onboarding_step = read_step(nonempty_setting(conn, "onboarding_step").value_or(""));
  out.ask_cert_id = is_set(conn, "ebay_client_id") && is_set(conn, "ebay_ru_name");
  out.ask_refresh_token = s.ebay_account.has_value();
  s.mock_enabled = nonempty_setting(conn, "ebay_use_mock") == "1";
  out.ask_sendcloud_secret = is_set(conn, "sendcloud_public_key");
  s.sendcloud_validated = is_set(conn, "sendcloud_validated_at");
  s.tax_mode = nonempty_setting(conn, "invoice_tax_mode").value_or("");
  s.tax_number = is_set(conn, "invoice_tax_number");
  s.relay_url = nonempty_setting(conn, "relay_url");
  return out;
}

// Each entry is asked for only when its database part is already there: without a Sendcloud public
// key, for example, the secret is not looked up and can't cause a keychain prompt.
SetupStatus with_keychain(StoredSetup stored, const KeychainProbe& present) {
  SetupStatus s = std::move(stored.status);
  s.ebay_configured = stored.ask_cert_id && present("ebay_cert_id");
  s.ebay_connected = stored.ask_refresh_token && present("ebay_refresh_token");
  s.sendcloud_keys = stored.ask_sendcloud_secret && present("sendcloud_secret_key");
  return s;
}

Result<SetupStatus> status(db::Db& db, const KeychainProbe& present) {
  // The guard lives inside this lambda, so the lock is gone before with_keychain runs below.
  Result<StoredSetup> stored = [&] {
    auto g = db.lock();
    return read_stored(g.conn());
  }();
  if (!stored) return fail(stored.error());
  return with_keychain(std::move(*stored), present);
}

Result<SetupStatus> setup_status(db::Db& db) { return status(db); }

Result<SetupStatus> set_onboarding(db::Db& db, std::optional<std::int64_t> step, std::optional<bool> done) {
  // With neither value given nothing is written and the call is a plain status query. A value left
  // out keeps what is stored.
  if (step || done) {
    auto g = db.lock();
    auto written = db::transaction(g.conn(), [&]() -> Status {
      if (step)
        if (auto w = db::settings::write(g.conn(), "onboarding_step", text::num(std::max<std::int64_t>(*step, 0))); !w)
          return w;
      if (done) return db::settings::write(g.conn(), "onboarding_done", *done ? "1" : "0");
      return {};
    });
    if (!written) return fail(written.error());
  }
  // The guard above ended with its block; status takes the lock itself and must not be called
  // while it is still held.
  return status(db);
}

}  // namespace parvello::commands::setup
