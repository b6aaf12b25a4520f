// The command table: one row per command the page can call, in the order of the
// product's command list. A new command is one row here and one function in its group.
#include "commands/analytics.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ebay.hpp"
#include "commands/export.hpp"
#include "commands/orders.hpp"
#include "commands/packing.hpp"
#include "commands/settings.hpp"
#include "logging/file_logger.hpp"

namespace parvello::commands {
namespace {

std::vector<Command> build_table() {
  std::vector<Command> t;

  // ── orders, packing, export, analytics ──
  t.push_back({"list_sessions", {}, Takes::Db, Runs::Sync,
               [](Context& c, const Args&) { return reply(orders::list_sessions(*c.db)); }});
  t.push_back({"list_orders", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Sync,
               [](Context& c, const Args& a) { return reply(orders::list_orders(*c.db, a.opt_integer(0))); }});
  t.push_back({"list_customer_groups", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Sync,
               [](Context& c, const Args& a) { return reply(orders::list_customer_groups(*c.db, a.opt_integer(0))); }});
  t.push_back({"seed_demo_data", {}, Takes::Db, Runs::Sync,
               [](Context& c, const Args&) { return reply(orders::seed_demo_data(*c.db)); }});
  t.push_back({"remove_demo_data", {}, Takes::Db, Runs::Sync,
               [](Context& c, const Args&) { return reply(orders::remove_demo_data(*c.db)); }});
  t.push_back({"open_pdf", {text_arg("path")}, Takes::None, Runs::Sync,
               [](Context& c, const Args& a) { return reply(packing::open_pdf(c.app, a.text(0))); }});
  t.push_back({"open_url", {text_arg("url")}, Takes::None, Runs::Sync,
               [](Context& c, const Args& a) { return reply(packing::open_url(c.app, a.text(0))); }});
  t.push_back({"session_analytics", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Sync,
               [](Context& c, const Args& a) { return reply(analytics::session_analytics(*c.db, a.opt_integer(0))); }});
  t.push_back({"export_session_csv", {opt_integer_arg("sessionId")}, Takes::App, Runs::Sync,
               [](Context& c, const Args& a) { return reply(csv_export::export_session_csv(c.app, a.opt_integer(0))); }});

  // ── printing ──

  // ── documents ──

  // ── shipping ──

  // ── ebay ──
  t.push_back({"sync_now", {}, Takes::App, Runs::Async,
               [](Context& c, const Args&) { return reply(ebay::sync_now(c.app)); }});

  // ── sync settings, latency, push ──

  // ── scan ──

  // ── settings and secrets ──
  t.push_back({"get_setting", {text_arg("key")}, Takes::Db, Runs::Sync,
               [](Context& c, const Args& a) { return reply(settings::get_setting(*c.db, a.text(0))); }});
  t.push_back({"set_setting", {text_arg("key"), text_arg("value")}, Takes::Db, Runs::Sync,
               [](Context& c, const Args& a) { return reply(settings::set_setting(*c.db, a.text(0), a.text(1))); }});
  t.push_back({"save_secret", {text_arg("key"), text_arg("value")}, Takes::None, Runs::Sync,
               [](Context&, const Args& a) { return reply(settings::save_secret(a.text(0), a.text(1))); }});
  t.push_back({"secret_exists", {text_arg("key")}, Takes::None, Runs::Sync,
               [](Context&, const Args& a) { return reply(settings::secret_exists(a.text(0))); }});
  t.push_back({"remove_secret", {text_arg("key")}, Takes::None, Runs::Sync,
               [](Context&, const Args& a) { return reply(settings::remove_secret(a.text(0))); }});

  // ── setup, diagnostics, status, test data ──
  t.push_back({"recent_log", {opt_count_arg("lines")}, Takes::None, Runs::Sync,
               [](Context&, const Args& a) { return reply_value(logging::recent_lines(a.opt_count(0).value_or(80))); }});

  return t;
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

}  // namespace parvello::commands
