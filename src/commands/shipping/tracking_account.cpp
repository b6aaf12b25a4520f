/*
 * Finds the eBay connection for a shipment's tracking, or words the German refusal when there is
 * none that fits. tracking_adapter asks the sync worker for the connection of one of the accounts,
 * then compares every account of the shipment with the one connected. On a mismatch account_name
 * looks up the display name and not_connected_text turns it into advice on what to connect. The
 * adapter is handed out only once all checks have passed.
 */
#include "commands/shipping/tracking_account.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/db.hpp"
#include "sync/ebay_connection.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace {

namespace connection = sync::connection;

// Takes the Db lock itself, so the caller comes here without it, as report_shipment_tracking does.
// A missing row or a database error gives an empty name, so that the refusal can still be worded.
std::string account_name(app::AppHandle& app, std::int64_t account_id) {
  auto g = app.db().lock();
  return db::catching([&]() -> Result<std::string> {
           SQLite::Statement q(g.conn(), "SELECT display_name FROM accounts WHERE id = ?1");
           q.bind(1, account_id);
           if (!q.executeStep()) return std::string();
           return q.getColumn(0).getString();
         })
      .value_or(std::string());
}

// The count only chooses the grammar: 1 gives "Die Bestellung gehört", 2 or more the plural.
std::string not_connected_text(std::string_view name, std::size_t orders) {
  const std::string subject = orders > 1 ? "Die Bestellungen dieser Sendung gehören" : "Die Bestellung gehört";
  const char* kNothingSent = " Es wurde nichts an eBay gesendet.";
  if (name == sync::worker::kMockAccountName)
    return text::cat(subject,
                     " zum Mock-Server, der gerade nicht eingeschaltet ist — bitte unter Einstellungen → "
                     "Entwickler den Mock-Server einschalten, dann das Tracking erneut melden.",
                     kNothingSent);
  // A name that stands for an eBay environment gets advice on which environment to choose; other
  // names fall through to the general text below.
  if (auto env = connection::env_of_account(name))
    return text::cat(subject, " zum ", name,
                     ", das gerade nicht verbunden ist — bitte in den Einstellungen unter "
                     "„eBay“ die Umgebung „",
                     *env == platforms::ebay::auth::EbayEnv::Kind::Production ? "production" : "sandbox",
                     "“ wählen und neu anmelden, dann das Tracking erneut melden.", kNothingSent);
  return text::cat(subject, " zum eBay-Konto „", name,
                   "“, das gerade nicht verbunden ist — bitte dieses Konto in den "
                   "Einstellungen unter „eBay“ verbinden, dann das Tracking erneut melden.",
                   kNothingSent);
}

}  // namespace

Result<platforms::ebay::EbayAdapter> tracking_adapter(app::AppHandle& app, const std::set<std::int64_t>& accounts,
                                                      std::size_t orders) {
  // begin() of an empty set must not be dereferenced, so this comes before the connection is asked
  // for.
  if (accounts.empty()) return fail_message("Keine eBay-Bestellungen in dieser Sendung.");
  auto connection = sync::worker::ebay_adapter_for(app, *accounts.begin());
  if (!connection) return fail(std::move(connection.error()));
  if (!connection->connected_account)
    return fail_message("Kein eBay-Konto verbunden — Tracking kann nicht übermittelt werden.");
  // One connection serves the whole report, so every account must be the connected one. With
  // accounts {3, 5} and 3 connected, 3 passes and 5 is refused by name; nothing is sent for
  // either.
  for (const std::int64_t account : accounts)
    if (account != *connection->connected_account)
      return fail_message(not_connected_text(account_name(app, account), orders));
  // Reached when the account is the right one but the connection brought no adapter; the
  // dereference below relies on this test.
  if (!connection->adapter) return fail_message("Kein eBay-Konto verbunden — Tracking kann nicht übermittelt werden.");
  return std::move(*connection->adapter);
}

}  // namespace parvello::commands::shipping
