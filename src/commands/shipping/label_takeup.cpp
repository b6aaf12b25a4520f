// Label purchases that a restart cut off, taken up at the next start: each one's request
// was kept with its reference when it was claimed.
#include <SQLiteCpp/Statement.h>

#include "app/app_handle.hpp"
#include "commands/shipping/shipments.hpp"
#include "db/columns.hpp"
#include "logging/log.hpp"
#include "shipping/in_flight.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace {

constexpr std::string_view kLog = "parvello_lib::commands::shipping";

struct Cut {
  std::int64_t id = 0;
  bool bought = false;  // recorded as bought; only its label is missing
  std::string reference;
  std::string option_code;
  std::optional<std::string> price;
  std::optional<std::string> format;
};

// A claimed purchase whose label was never stored and that has told the seller nothing:
// either not yet bought here (its reference still open) or bought without its label.
constexpr const char* kCutSql =
    "SELECT id, status, label_reference, label_attempt_option, label_attempt_price, label_attempt_format "
    "FROM shipments WHERE label_attempt_option IS NOT NULL AND label_error IS NULL AND label_path IS NULL "
    "AND ((status IN ('draft', 'cancelled') AND label_reference <> '') OR status = 'purchased')";

Result<std::vector<Cut>> cut_purchases(SQLite::Database& conn, std::optional<std::int64_t> only) {
  return db::catching([&]() -> Result<std::vector<Cut>> {
    SQLite::Statement q(conn, text::cat(kCutSql, only ? " AND id = ?1" : "", " ORDER BY id"));
    if (only) q.bind(1, *only);
    std::vector<Cut> out;
    while (q.executeStep()) {
      Cut c;
      c.id = q.getColumn(0).getInt64();
      c.bought = q.getColumn(1).getString() == "purchased";
      c.reference = db::opt_text(q.getColumn(2)).value_or("");
      c.option_code = q.getColumn(3).getString();
      c.price = db::opt_text(q.getColumn(4));
      c.format = db::opt_text(q.getColumn(5));
      out.push_back(std::move(c));
    }
    return out;
  });
}

// Why the take-up failed, kept on the shipment where the seller sees it (and so it is not
// tried again at every start).
void store_failure(app::AppHandle& app, const Cut& cut, const std::string& why) {
  const std::string text =
      cut.bought ? text::cat("Das Label wurde gekauft, ein Neustart unterbrach aber das Laden der Label-Datei: ", why,
                             " — bitte „Label laden“ verwenden.")
                 : text::cat("Der Labelkauf „", cut.reference,
                             "“ wurde von einem Neustart unterbrochen und konnte nicht fortgesetzt werden: ", why,
                             " — bitte „Label kaufen“ wiederholen; ein schon angelegtes Label wird übernommen, "
                             "nicht neu berechnet.");
  logging::warn(kLog, text::cat("Sendung ", cut.id, ": ", text));
  auto g = app.db().lock();
  auto stored = db::catching([&]() -> Status {
    SQLite::Statement q(g.conn(), "UPDATE shipments SET label_error = ?1 WHERE id = ?2");
    q.bind(1, text);
    q.bind(2, cut.id);
    q.exec();
    return {};
  });
  if (!stored) logging::warn(kLog, text::cat("Sendung ", cut.id, ": ", stored.error().text()));
}

}  // namespace

std::int64_t take_up_cut_purchases(app::AppHandle& app) {
  auto found = [&] {
    auto g = app.db().lock();
    return cut_purchases(g.conn(), std::nullopt);
  }();
  if (!found) {
    logging::warn(kLog, "Unterbrochene Labelkäufe nicht lesbar: " + found.error().text());
    return 0;
  }
  std::int64_t taken = 0;
  for (const auto& listed : *found) {
    // A purchase the seller started since the start runs under its own mark.
    auto mark = app.in_flight().try_acquire(parvello::shipping::shipment_key(listed.id),
                                            text::cat("Labelkauf für Sendung ", listed.id));
    if (!mark) continue;
    // Under the mark the row is read again: a purchase that ended meanwhile is done.
    auto again = [&] {
      auto g = app.db().lock();
      return cut_purchases(g.conn(), listed.id);
    }();
    if (!again || again->empty()) continue;
    const Cut& cut = again->front();
    logging::info(kLog,
                  text::cat("Sendung ", cut.id, ": unterbrochener Labelkauf „", cut.reference, "“ wird fortgesetzt"));
    std::optional<std::string> failed;
    if (cut.bought) {
      if (auto r = fetch_shipping_label_marked(app, cut.id); !r) failed = r.error().text();
    } else if (auto r = buy_label_marked(app, cut.id, cut.option_code, cut.price, cut.format); !r) {
      failed = r.error().text();
    }
    if (failed) {
      store_failure(app, cut, *failed);
      continue;
    }
    ++taken;
  }
  return taken;
}

}  // namespace parvello::commands::shipping
