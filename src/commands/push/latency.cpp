// How quickly sales reach the application: by polling and through the relay's push.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "commands/push/push.hpp"
#include "db/db.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/auth.hpp"
#include "sync/push.hpp"
#include "sync/time.hpp"
#include "util/text.hpp"

namespace parvello::commands::push {
namespace {

// The longest gap in seconds that still counts as a latency; poll_latency and push_latency both
// leave longer ones out of their figures.
constexpr double kOneDay = 86400.0;
// Limits only the sample rows handed back; the statistics draw on up to 200 rows.
constexpr std::size_t kShown = 20;

// Negative when `to` lies before `from`, and none when either text cannot be read as a time; the
// callers decide which range they accept. The result is cut to whole milliseconds, so a gap of
// 1.2345 s gives 1.234.
std::optional<double> seconds_between(const std::string& from, const std::string& to) {
  auto a = sync::from_db_time(from);
  auto b = sync::from_db_time(to);
  if (!a || !b) return std::nullopt;
  using std::chrono::milliseconds;
  // Times centuries apart overflow a nanosecond difference; milliseconds hold it.
  sync::TimePoint::rep ns = 0;
  // The exact difference is cut once. Only on overflow are both ends cut to milliseconds before
  // subtracting, which can shift the result by a millisecond and does not matter at that distance.
  const auto ms = __builtin_sub_overflow(b->time_since_epoch().count(), a->time_since_epoch().count(), &ns)
                      ? std::chrono::duration_cast<milliseconds>(b->time_since_epoch()) -
                            std::chrono::duration_cast<milliseconds>(a->time_since_epoch())
                      : std::chrono::duration_cast<milliseconds>(sync::TimePoint::duration(ns));
  return static_cast<double>(ms.count()) / 1000.0;
}

// The sample structs hold plain strings, so NULL has to become empty text before it is stored in
// them.
std::string column_text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// Takes a JSON number or a text holding one, so 12.5 and " 12.5 " give the same value. A missing
// key, null, another type, or a text that reads as infinity or NaN gives none.
std::optional<double> number_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    auto v = text::parse_f64(text::trim(it->get<std::string>()));
    if (v && std::isfinite(*v)) return v;
  }
  return std::nullopt;
}

}  // namespace

// Takes its own copy because it sorts. An empty list returns early with count 0 and no figures;
// without that, n - 1 below would wrap around.
LatencyStats stats(std::vector<double> values) {
  LatencyStats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  auto at = [&](double fraction) {
    // Nearest rank without interpolation, so each figure is a value that was really measured. With
    // 10 values the median is at round(9 * 0.5) = round(4.5) = 5, the sixth value, and p90 at
    // round(8.1) = 8, the ninth.
    const auto pos = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * fraction));
    return values[std::min(pos, n - 1)];
  };
  s.count = static_cast<std::int64_t>(n);
  s.median_s = at(0.5);
  s.p90_s = at(0.9);
  s.max_s = values.back();
  return s;
}

std::string bewertung(std::optional<double> median) {
  if (!median) return "noch keine Messung";
  // Each limit belongs to the slower class: 19.9 is GRÜN, 20 is GELB, 120 is ORANGE and 600 is
  // ROT. The tests must stay in rising order, since each relies on the ones before it having
  // failed.
  if (*median < 20) return "GRÜN — Sofort-Etikett hält";
  if (*median < 120) return "GELB — brauchbar";
  if (*median < 600) return "ORANGE — grenzwertig, Push nutzen";
  return "ROT — Konzept anpassen (Batch nach dem Stream)";
}

// Measures from the order's remote creation time to the moment it was first seen here. Statistics
// and samples come from one pass over the rows; the caller holds the lock.
Result<std::pair<LatencyStats, std::vector<LatencySample>>> poll_latency(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::pair<LatencyStats, std::vector<LatencySample>>> {
    // Demo accounts and the account named Mock-Server are left out in SQL, so they take no place
    // among the 200 rows.
    SQLite::Statement q(conn,
                        "SELECT o.external_id, a.display_name, o.created_at_remote, o.first_seen_at FROM orders o "
                        "JOIN accounts a ON a.id = o.account_id "
                        "WHERE a.platform <> 'demo' AND a.display_name <> 'Mock-Server' "
                        "ORDER BY o.first_seen_at DESC LIMIT 200");
    std::vector<double> values;
    std::vector<LatencySample> shown;
    while (q.executeStep()) {
      LatencySample s{column_text(q.getColumn(0)), column_text(q.getColumn(1)), column_text(q.getColumn(2)),
                      column_text(q.getColumn(3)), 0};
      auto secs = seconds_between(s.created_at_remote, s.first_seen_at);
      // A negative gap can come from two clocks that disagree. Such rows, unreadable times and
      // gaps over a day appear in neither the figures nor the samples; exactly 0 and exactly 86400
      // seconds still count.
      if (!secs || *secs < 0 || *secs > kOneDay) continue;
      s.seconds = *secs;
      values.push_back(*secs);
      // Rows arrive newest first, so these are the newest usable ones. The move comes last because
      // it empties s.
      if (shown.size() < kShown) shown.push_back(std::move(s));
    }
    return std::pair{stats(std::move(values)), std::move(shown)};
  });
}

// Uses two queries with one sampling function: the first feeds the statistics, the second lists
// the newest notifications whether or not an order belongs to them. The list can therefore show
// rows that have no part in the figures.
Result<std::pair<LatencyStats, std::vector<PushSample>>> push_latency(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::pair<LatencyStats, std::vector<PushSample>>> {
    // Becomes column 4 of both queries. Several orders may share one external id, so the lowest
    // order id decides; without an order the column is NULL.
    constexpr const char* kOrderTime =
        "(SELECT o.created_at_remote FROM orders o WHERE o.external_id = p.kennung ORDER BY o.id LIMIT 1)";
    auto sample = [](SQLite::Statement& q) {
      PushSample s{column_text(q.getColumn(0)),
                   column_text(q.getColumn(1)),
                   column_text(q.getColumn(2)),
                   column_text(q.getColumn(3)),
                   std::nullopt,
                   std::nullopt};
      s.relay_to_app_s = seconds_between(s.relay_received_at, s.app_received_at);
      if (!q.getColumn(4).isNull()) {
        auto secs = seconds_between(q.getColumn(4).getString(), s.app_received_at);
        // An implausible gap only leaves this field empty. The notification still appears in the
        // list, unlike in poll_latency, where the whole row is dropped.
        if (secs && *secs >= 0 && *secs <= kOneDay) s.order_to_app_s = secs;
      }
      return s;
    };
    // The statistics read only notifications of real sales: a burst of notifications
    // without an order (tests, repeats) must not push the sales out of the window.
    SQLite::Statement measured(conn, text::cat("SELECT p.topic, p.kennung, p.relay_received_at, p.app_received_at, ",
                                               kOrderTime, " FROM push_events p WHERE EXISTS (SELECT 1 FROM orders o ",
                                               "WHERE o.external_id = p.kennung) ORDER BY p.id DESC LIMIT 200"));
    std::vector<double> values;
    // A row whose order time is unusable adds no value but still takes one of the 200 places.
    while (measured.executeStep())
      if (auto s = sample(measured); s.order_to_app_s) values.push_back(*s.order_to_app_s);
    SQLite::Statement newest(conn, text::cat("SELECT p.topic, p.kennung, p.relay_received_at, p.app_received_at, ",
                                             kOrderTime, " FROM push_events p ORDER BY p.id DESC LIMIT ", kShown));
    std::vector<PushSample> shown;
    while (newest.executeStep()) shown.push_back(sample(newest));
    return std::pair{stats(std::move(values)), std::move(shown)};
  });
}

std::pair<std::optional<RelayStats>, std::optional<std::string>> relay_stats(app::AppHandle& app) {
  auto access = sync::push::relay_access(app);
  if (!access) return {std::nullopt, "Noch nicht am Relay registriert."};
  // The request carries the token, so the address is judged before anything is sent.
  if (!net::allows_credentials(access->base_url))
    return {std::nullopt, platforms::ebay::auth::insecure_relay_text(access->base_url)};
  net::Limits limits;
  // Bounds how long an unresponsive relay can hold up the whole latency report.
  limits.total_timeout = std::chrono::seconds(10);
  auto res = net::send(net::Request::get(access->base_url + "/messungen?token=" + net::escape(access->token)), limits);
  if (!res) return {std::nullopt, net::failure_text(net::kRelay, res.error()) + "."};
  if (res->status == 403) return {std::nullopt, "Relay lehnt das Token ab (403)."};
  if (res->status < 200 || res->status > 299)
    return {std::nullopt, "Relay antwortet mit HTTP " + net::status_text(res->status)};
  const auto body = text::trim(res->body);
  // An answer that is not a JSON object, such as an empty body or "[1]", counts as no figures and
  // no error. What passes here and parses is an object, which the find calls below need.
  if (body.empty() || body.front() != '{') return {std::nullopt, std::nullopt};
  auto j = net::parse_json_body(body);
  if (!j) return {std::nullopt, j.error()};
  RelayStats r;
  if (auto m = j->find("messungen"); m != j->end() && m->is_number_integer()) {
    // The JSON library keeps non-negative integers as unsigned. One above 9223372036854775807 does
    // not fit the field and leaves it at 0; negative numbers take the other branch.
    if (m->is_number_unsigned()) {
      if (m->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        r.messungen = static_cast<std::int64_t>(m->get<std::uint64_t>());
    } else {
      r.messungen = m->get<std::int64_t>();
    }
  }
  r.median_s = number_member(*j, "median_s");
  if (auto b = j->find("bewertung"); b != j->end() && b->is_string()) r.bewertung = b->get<std::string>();
  return {std::move(r), std::nullopt};
}

Result<LatencyReport> latency_report(app::AppHandle& app) {
  LatencyReport report;
  const auto tokens = read_relay_tokens_stored();
  {
    // This scope ends before relay_stats, so the database is not locked while the relay request
    // waits for its answer.
    auto g = app.db().lock();
    auto settings = load_sync_settings(g.conn(), tokens);
    if (!settings) return fail(settings.error());
    report.trigger_mode = settings->trigger_mode;
    report.push_state = settings->push_state;
    auto poll = poll_latency(g.conn());
    if (!poll) return fail(poll.error());
    std::tie(report.poll, report.poll_samples) = std::move(*poll);
    auto pushed = push_latency(g.conn());
    if (!pushed) return fail(pushed.error());
    std::tie(report.push, report.push_samples) = std::move(*pushed);
  }
  // A relay failure does not fail the report: its text goes into relay_error and the local figures
  // are still returned.
  std::tie(report.relay, report.relay_error) = relay_stats(app);
  // A sale takes the slower road whenever the faster one fails (push down: polling), so
  // the rating follows the slower of the two.
  std::optional<double> slower;
  // With polling at 300 s and push at 8 s, 300 is kept and rates ORANGE. One missing median leaves
  // the other to decide; with both missing the rating says that nothing was measured.
  for (const auto& m : {report.poll.median_s, report.push.median_s})
    if (m && (!slower || *m > *slower)) slower = m;
  report.bewertung = bewertung(slower);
  return report;
}

}  // namespace parvello::commands::push
