// The command table: one row per command the page can call, in the order of the
// product's command list. A new command is one row here and one function in its group.
#include "commands/dispatcher.hpp"
#include "commands/settings.hpp"
#include "logging/file_logger.hpp"

namespace parvello::commands {
namespace {

std::vector<Command> build_table() {
  std::vector<Command> t;

  // ── orders, packing, export, analytics ──

  // ── printing ──

  // ── documents ──

  // ── shipping ──

  // ── ebay ──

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
