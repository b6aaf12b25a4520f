// The command table: one row per command the page can call, in the order of the
// product's command list. A new command is one row here and one function in its group.
#include "commands/analytics/analytics.hpp"
#include "commands/diagnostics/diagnostics.hpp"
#include "commands/dispatcher.hpp"
#include "commands/documents/documents.hpp"
#include "commands/ebay/ebay.hpp"
#include "commands/export/export.hpp"
#include "commands/orders/orders.hpp"
#include "commands/packing/packing.hpp"
#include "commands/packing_mode/packing_mode.hpp"
#include "commands/printing/printing.hpp"
#include "commands/push/push.hpp"
#include "commands/scan/scan.hpp"
#include "commands/settings/settings.hpp"
#include "commands/setup/setup.hpp"
#include "commands/shipping/package_sizes.hpp"
#include "commands/shipping/pickups.hpp"
#include "commands/shipping/shipments.hpp"
#include "commands/shipping/shipping.hpp"
#include "commands/status/status.hpp"
#include "commands/testdata/testdata.hpp"
#include "logging/file_logger.hpp"
#include "printing/driver_cups.hpp"

namespace parvello::commands {
namespace {

// A row holds the command's name, its argument list, what the handler takes, how it runs, and the
// handler itself. Handlers fetch arguments by name, and those names are plain strings, so the
// compiler does not notice when the list and the lambda disagree: rename both together. The
// accessor has to fit the declaration as well, integer for integer_arg and opt_integer for
// opt_integer_arg.
std::vector<Command> build_table() {
  std::vector<Command> t;

  // ── orders, packing, export, analytics ──
  t.push_back({"list_sessions", {}, Takes::Db, Runs::Async, [](Context& c, const Args&) {
                 // The handler dereferences c.db without a check of its own. Rows that do this
                 // declare Takes::Db; changing that to another value means changing the handler
                 // too.
                 return reply(orders::list_sessions(*c.db));
               }});
  // An optional argument is handed on as it came. The handler fills in no default, so the called
  // function decides what a missing sessionId means.
  t.push_back({"list_orders", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Async, [](Context& c, const Args& a) {
                 return reply(orders::list_orders(*c.db, a.opt_integer("sessionId")));
               }});
  t.push_back(
      {"list_customer_groups", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Async, [](Context& c, const Args& a) {
         return reply(orders::list_customer_groups(*c.db, a.opt_integer("sessionId")));
       }});
  // Runs is chosen per row and not per group: seeding is Sync while its counterpart,
  // remove_demo_data, is Async. Check it when a row is copied as the start of a new one.
  t.push_back({"seed_demo_data", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(orders::seed_demo_data(*c.db));
               }});
  t.push_back({"remove_demo_data", {}, Takes::Db, Runs::Async, [](Context& c, const Args&) {
                 return reply(orders::remove_demo_data(*c.db));
               }});
  namespace pm = packing_mode;
  // The alias pm stands for packing_mode, a different namespace from packing, which serves
  // create_packing_list and the open and print rows below. The code is required but both ids may
  // be missing, so a scan can be passed on without a chosen buyer.
  t.push_back({"pack_scan",
               {opt_integer_arg("sessionId"), opt_integer_arg("buyerId"), text_arg("code")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(
                     pm::pack_scan(*c.db, a.opt_integer("sessionId"), a.opt_integer("buyerId"), a.text("code")));
               }});
  // The wanted state comes as an argument, so one row serves both directions: true to mark the
  // item packed, false to take the mark back. The same holds for pack_set_deferred.
  t.push_back({"pack_set_packed",
               {integer_arg("itemId"), boolean_arg("packed")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(pm::pack_set_packed(*c.db, a.integer("itemId"), a.boolean("packed")));
               }});
  t.push_back({"pack_set_deferred",
               {integer_arg("itemId"), boolean_arg("deferred")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(pm::pack_set_deferred(*c.db, a.integer("itemId"), a.boolean("deferred")));
               }});
  // Here buyerId is required, unlike in pack_scan, so it is fetched with integer and not with
  // opt_integer.
  t.push_back({"pack_progress",
               {opt_integer_arg("sessionId"), integer_arg("buyerId")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(pm::pack_progress(*c.db, a.opt_integer("sessionId"), a.integer("buyerId")));
               }});
  // Takes the whole app where the other pm rows get by with the database. The weight is declared
  // as a number and not as an integer like the ids, since a weight such as 1.25 has a fraction.
  t.push_back({"pack_finish",
               {opt_integer_arg("sessionId"), integer_arg("buyerId"), opt_number_arg("weightKg")},
               Takes::App,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(pm::pack_finish(c.app, a.opt_integer("sessionId"), a.integer("buyerId"),
                                              a.opt_number("weightKg")));
               }});
  // Both ids have the same type, so swapping them in the call would still compile. The order is
  // session first, then buyer, as in the pm calls that take both.
  t.push_back({"create_packing_list",
               {opt_integer_arg("sessionId"), opt_integer_arg("buyerId")},
               Takes::App,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(
                     packing::create_packing_list(c.app, a.opt_integer("sessionId"), a.opt_integer("buyerId")));
               }});
  // Takes::None does not rule out c.app, which this handler, open_url and reveal_path all use.
  // What such a handler leaves alone is c.db.
  t.push_back({"open_pdf", {text_arg("path")}, Takes::None, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(packing::open_pdf(c.app, a.text("path")));
               }});
  t.push_back({"open_url", {text_arg("url")}, Takes::None, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(packing::open_url(c.app, a.text("url")));
               }});
  t.push_back({"print_pdf_a4", {text_arg("path")}, Takes::App, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(packing::print_pdf_a4(c.app, a.text("path")));
               }});
  // Leaving sessionId out is the way to ask for the figures of all orders. There is no special
  // number for it: a 0 would be bound as a session id like any other and match just the orders
  // stored with that id.
  t.push_back(
      {"session_analytics", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Async, [](Context& c, const Args& a) {
         return reply(analytics::session_analytics(*c.db, a.opt_integer("sessionId")));
       }});
  // The namespace is csv_export because export is a reserved word in C++ and cannot name one,
  // although the header sits in commands/export.
  t.push_back(
      {"export_session_csv", {opt_integer_arg("sessionId")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
         return reply(csv_export::export_session_csv(c.app, a.opt_integer("sessionId")));
       }});

  // ── printing ──
  t.push_back({"list_print_jobs", {opt_text_arg("status")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(printing::list_print_jobs(*c.db, a.opt_text("status")));
               }});
  // There are two printing namespaces. Inside parvello::commands the plain name finds the command
  // group, so the driver and the PrintSettings type below are written with their full
  // parvello::printing path. Shortening it would look in the wrong namespace.
  t.push_back({"list_printers", {}, Takes::None, Runs::Sync, [](Context&, const Args&) {
                 return reply(parvello::printing::driver_macos::list_printers());
               }});
  t.push_back({"get_print_settings", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(printing::get_print_settings(*c.db));
               }});
  // record_arg ties a type to the function that reads it from the page's JSON. The handler must
  // ask for the same type under the same name, so a change of the settings type touches the
  // declaration, its reader and the record call together.
  t.push_back(
      {"save_print_settings",
       {record_arg<parvello::printing::PrintSettings>("settings", parvello::printing::print_settings_from_json)},
       Takes::Db,
       Runs::Sync,
       [](Context& c, const Args& a) {
         return reply(printing::save_print_settings(*c.db, a.record<parvello::printing::PrintSettings>("settings")));
       }});
  t.push_back({"print_test_label", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(printing::print_test_label(*c.db));
               }});
  t.push_back({"reprint_item_label", {integer_arg("itemId")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(printing::reprint_item_label(*c.db, a.integer("itemId")));
               }});
  // Has no arguments, so the page cannot narrow the batch to one session or buyer; the called
  // function gets the database and nothing else to choose by.
  t.push_back({"print_all_unprinted", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(printing::print_all_unprinted(*c.db));
               }});
  t.push_back({"print_queue_stats", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(printing::print_queue_stats(*c.db));
               }});
  t.push_back({"clear_failed_print_jobs", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(printing::clear_failed_print_jobs(*c.db));
               }});

  // ── documents ──
  namespace docs = documents;
  // Takes::App although it works on the database: the function wants the data directory as well,
  // and both come from c.app. Being no Takes::Db row, it uses c.app.db() in place of *c.db.
  t.push_back({"get_document_settings", {}, Takes::App, Runs::Sync, [](Context& c, const Args&) {
                 return reply(docs::get_document_settings(c.app.db(), c.app.data_dir()));
               }});
  t.push_back({"save_document_settings",
               {record_arg<docs::DocumentSettings>("settings", docs::read_document_settings)},
               Takes::App,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 // The data directory comes last here, after the settings, whereas
                 // get_document_settings has it straight after the database.
                 return reply(docs::save_document_settings(c.app.db(), a.record<docs::DocumentSettings>("settings"),
                                                           c.app.data_dir()));
               }});
  t.push_back({"list_documents",
               {opt_integer_arg("shipmentId"), opt_integer_arg("buyerId"), opt_integer_arg("sessionId"),
                opt_integer_arg("limit"), opt_text_arg("search"), opt_text_arg("kind"), opt_integer_arg("offset")},
               Takes::Db,
               Runs::Async,
               [](Context& c, const Args& a) {
                 // The first four values are passed singly; search, kind and offset go in braces
                 // and together form one last parameter. Inside the braces position decides, not
                 // the argument name, and search and kind are both optional text, so exchanging
                 // them would compile and filter by the wrong field.
                 return reply(docs::list_documents(
                     *c.db, a.opt_integer("shipmentId"), a.opt_integer("buyerId"), a.opt_integer("sessionId"),
                     a.opt_integer("limit"), {a.opt_text("search"), a.opt_text("kind"), a.opt_integer("offset")}));
               }});
  // Of the four arguments just kind is mandatory. The three ids share a type and are told apart by
  // position: shipment, buyer, session. The row does not check that the id given suits the kind;
  // that is left to create_document.
  t.push_back(
      {"create_document",
       {text_arg("kind"), opt_integer_arg("shipmentId"), opt_integer_arg("buyerId"), opt_integer_arg("sessionId")},
       Takes::App,
       Runs::Sync,
       [](Context& c, const Args& a) {
         return reply(docs::create_document(c.app, a.text("kind"), a.opt_integer("shipmentId"),
                                            a.opt_integer("buyerId"), a.opt_integer("sessionId")));
       }});
  // The invoice is required, the rest may be missing. note and issuedTax are both optional text,
  // so their order in the call matters and the compiler will not catch a swap.
  t.push_back({"create_credit_note",
               {integer_arg("invoiceId"), opt_text_arg("note"), opt_text_arg("issuedTax")},
               Takes::App,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(docs::create_credit_note(c.app, a.integer("invoiceId"), a.opt_text("note"),
                                                       a.opt_text("issuedTax")));
               }});

  // ── shipping ──
  namespace ship = shipping;
  t.push_back({"list_package_sizes", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(ship::list_package_sizes(*c.db));
               }});
  // shipping exists twice as well. The alias ship means the command group, while the reader comes
  // from parvello::shipping::packaging and has to yield the ship::PackageSize that the handler
  // asks for.
  t.push_back({"save_package_size",
               {record_arg<ship::PackageSize>("size", parvello::shipping::packaging::read_package_size)},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(ship::save_package_size(*c.db, a.record<ship::PackageSize>("size")));
               }});
  // The argument is called plain id here, not packageSizeId or the like; the page has to send
  // exactly this name.
  t.push_back({"delete_package_size", {integer_arg("id")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(ship::delete_package_size(*c.db, a.integer("id")));
               }});
  t.push_back({"seed_package_sizes", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(ship::seed_package_sizes(*c.db));
               }});
  t.push_back({"suggest_package",
               {integer_arg("shipmentId"), opt_number_arg("weightKg")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(ship::suggest_package(*c.db, a.integer("shipmentId"), a.opt_number("weightKg")));
               }});
  t.push_back({"pickup_preview", {}, Takes::App, Runs::Sync, [](Context& c, const Args&) {
                 return reply(ship::pickup_preview(c.app));
               }});
  // date, from and until are three texts in a row, handed on unparsed, so their order in the call
  // is the one thing that tells them apart. carriers is a list that may be left out altogether.
  t.push_back({"create_pickups",
               {text_arg("date"), text_arg("from"), text_arg("until"), opt_text_list_arg("carriers")},
               Takes::App,
               Runs::Async,
               [](Context& c, const Args& a) {
                 return reply(ship::create_pickups(c.app, a.text("date"), a.text("from"), a.text("until"),
                                                   a.opt_texts("carriers")));
               }});
  t.push_back({"list_pickups", {opt_integer_arg("limit")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(ship::list_pickups(*c.db, a.opt_integer("limit")));
               }});
  t.push_back({"refresh_pickup", {integer_arg("pickupId")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
                 return reply(ship::refresh_pickup(c.app, a.integer("pickupId")));
               }});
  // Gets the database and the id and nothing more, while refresh_pickup above takes the app. A
  // discard that had to reach anything beyond the database would need Takes::App and c.app in its
  // call.
  t.push_back({"discard_pickup", {integer_arg("pickupId")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(ship::discard_pickup(*c.db, a.integer("pickupId")));
               }});
  t.push_back({"list_shipments", {opt_integer_arg("sessionId")}, Takes::Db, Runs::Async, [](Context& c, const Args& a) {
                 return reply(ship::list_shipments(*c.db, a.opt_integer("sessionId")));
               }});
  // The reverse of save_package_size: the type belongs to parvello::shipping and its reader to the
  // command group. Both parts must name the same ParcelInput.
  t.push_back(
      {"shipment_options",
       {integer_arg("shipmentId"), record_arg<parvello::shipping::ParcelInput>("parcel", ship::read_parcel_input)},
       Takes::App,
       Runs::Async,
       [](Context& c, const Args& a) {
         return reply(ship::shipment_options(c.app, a.integer("shipmentId"),
                                             a.record<parvello::shipping::ParcelInput>("parcel")));
       }});
  // price travels as text, not as a number, because a binary floating-point value cannot hold an
  // amount such as 0.10 exactly. Three of the four values are texts, so keep the order code,
  // price, format.
  t.push_back(
      {"buy_label",
       {integer_arg("shipmentId"), text_arg("shippingOptionCode"), opt_text_arg("price"), opt_text_arg("format")},
       Takes::App,
       Runs::Async,
       [](Context& c, const Args& a) {
         return reply(ship::buy_label(c.app, a.integer("shipmentId"), a.text("shippingOptionCode"), a.opt_text("price"),
                                      a.opt_text("format")));
       }});
  t.push_back(
      {"fetch_shipping_label", {integer_arg("shipmentId")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
         return reply(ship::fetch_shipping_label(c.app, a.integer("shipmentId")));
       }});
  t.push_back({"cancel_shipment", {integer_arg("shipmentId")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
                 return reply(ship::cancel_shipment(c.app, a.integer("shipmentId")));
               }});
  // Works from the database alone, unlike fetch_shipping_label, which is given the app and runs
  // Async.
  t.push_back(
      {"print_shipping_label", {integer_arg("shipmentId")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
         return reply(ship::print_shipping_label(*c.db, a.integer("shipmentId")));
       }});
  t.push_back(
      {"delete_draft_shipment", {integer_arg("shipmentId")}, Takes::App, Runs::Sync, [](Context& c, const Args& a) {
         return reply(ship::delete_draft_shipment(c.app, a.integer("shipmentId")));
       }});
  t.push_back(
      {"report_shipment_tracking", {integer_arg("shipmentId")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
         return reply(ship::report_shipment_tracking(c.app, a.integer("shipmentId")));
       }});

  // ── ebay ──
  t.push_back({"ebay_get_status", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(ebay::ebay_get_status(*c.db));
               }});
  // Five texts in fixed order: env, clientId, ruName, relayUrl, certId. The last two may be
  // missing, and the handler then passes that on without putting in a default, so ebay_save_config
  // has to deal with it.
  t.push_back(
      {"ebay_save_config",
       {text_arg("env"), text_arg("clientId"), text_arg("ruName"), opt_text_arg("relayUrl"), opt_text_arg("certId")},
       Takes::Db,
       Runs::Sync,
       [](Context& c, const Args& a) {
         return reply(ebay::ebay_save_config(*c.db, a.text("env"), a.text("clientId"), a.text("ruName"),
                                             a.opt_text("relayUrl"), a.opt_text("certId")));
       }});
  // Uses both sides of the context: the database through c.db, hence Takes::Db, and the opener
  // through c.app, which is there in such a row too.
  t.push_back({"ebay_start_auth", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(ebay::ebay_start_auth(*c.db, c.app.opener()));
               }});
  t.push_back({"ebay_set_mock",
               {boolean_arg("enabled"), opt_text_arg("base")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(ebay::ebay_set_mock(*c.db, a.boolean("enabled"), a.opt_text("base")));
               }});
  t.push_back({"ebay_auth_link", {}, Takes::App, Runs::Async, [](Context& c, const Args&) {
                 return reply(ebay::ebay_auth_link(c.app));
               }});
  t.push_back({"ebay_connect", {text_arg("code")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
                 return reply(ebay::ebay_connect(c.app, a.text("code")));
               }});
  t.push_back({"ebay_disconnect", {}, Takes::App, Runs::Async, [](Context& c, const Args&) {
                 return reply(ebay::ebay_disconnect(c.app));
               }});
  t.push_back(
      {"sync_now", {}, Takes::App, Runs::Async, [](Context& c, const Args&) { return reply(ebay::sync_now(c.app)); }});

  // ── sync settings, latency, push ──
  t.push_back({"get_sync_settings", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(push::get_sync_settings(*c.db));
               }});
  // The record is SyncSettingsInput, a type of its own for what the page sends. A new field must
  // be known to read_sync_settings_input before it can reach save_sync_settings.
  t.push_back({"save_sync_settings",
               {record_arg<push::SyncSettingsInput>("settings", push::read_sync_settings_input)},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(push::save_sync_settings(*c.db, a.record<push::SyncSettingsInput>("settings")));
               }});
  t.push_back({"latency_report", {}, Takes::App, Runs::Async, [](Context& c, const Args&) {
                 return reply(push::latency_report(c.app));
               }});
  t.push_back({"push_test", {}, Takes::App, Runs::Async, [](Context& c, const Args&) {
                 return reply(push::push_test(c.app));
               }});

  // ── scan ──
  t.push_back({"scan_session_start", {}, Takes::App, Runs::Async, [](Context& c, const Args&) {
                 return reply(scan::scan_session_start(c.app));
               }});
  // A scan session is named by its url, where the sessionId rows take an integer; the two kinds of
  // session share no key.
  t.push_back({"scan_session_stop", {text_arg("url")}, Takes::App, Runs::Async, [](Context& c, const Args& a) {
                 return reply(scan::scan_session_stop(c.app, a.text("url")));
               }});

  // ── shipping: Sendcloud account and sender address ──
  namespace sh = shipping;
  // sh is a second alias for the namespace that ship already stands for, so both prefixes in this
  // function lead to the same command group.
  t.push_back({"sendcloud_get_status", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(sh::sendcloud_get_status(*c.db));
               }});
  // The public key is required but the secret one is not, so the page can save without sending the
  // secret; the function then receives no value for it.
  t.push_back({"sendcloud_save_keys",
               {text_arg("publicKey"), opt_text_arg("secretKey")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(sh::sendcloud_save_keys(*c.db, a.text("publicKey"), a.opt_text("secretKey")));
               }});
  t.push_back({"sendcloud_validate", {}, Takes::App, Runs::Async, [](Context& c, const Args&) {
                 return reply(sh::sendcloud_validate(c.app));
               }});
  t.push_back({"get_sender_address", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply_value(sh::get_sender_address(*c.db));
               }});
  t.push_back({"save_sender_address",
               {record_arg<parvello::shipping::Address>("address", parvello::shipping::read_address)},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(sh::save_sender_address(*c.db, a.record<parvello::shipping::Address>("address")));
               }});

  // ── settings and secrets ──
  t.push_back({"get_setting", {text_arg("key")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(settings::get_setting(*c.db, a.text("key")));
               }});
  t.push_back(
      {"set_setting", {text_arg("key"), text_arg("value")}, Takes::Db, Runs::Sync, [](Context& c, const Args& a) {
         return reply(settings::set_setting(*c.db, a.text("key"), a.text("value")));
       }});
  // Key and value go on without a database or app handle, unlike set_setting, which needs the
  // database.
  t.push_back(
      {"save_secret", {text_arg("key"), text_arg("value")}, Takes::None, Runs::Sync, [](Context&, const Args& a) {
         return reply(settings::save_secret(a.text("key"), a.text("value")));
       }});
  // Tells the page whether a secret is there, not what it is. The table can save, test for and
  // remove a secret, but has no row among these that returns one.
  t.push_back({"secret_exists", {text_arg("key")}, Takes::None, Runs::Sync, [](Context&, const Args& a) {
                 return reply(settings::secret_exists(a.text("key")));
               }});
  t.push_back({"remove_secret", {text_arg("key")}, Takes::None, Runs::Sync, [](Context&, const Args& a) {
                 return reply(settings::remove_secret(a.text("key")));
               }});

  // ── setup, diagnostics, status, test data ──
  t.push_back({"setup_status", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(setup::setup_status(*c.db));
               }});
  // Step and done are independent and both optional, so the page can report one without the other,
  // and the handler passes the missing one on as missing.
  t.push_back({"set_onboarding",
               {opt_integer_arg("step"), opt_boolean_arg("done")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(setup::set_onboarding(*c.db, a.opt_integer("step"), a.opt_boolean("done")));
               }});
  t.push_back({"export_diagnostics", {}, Takes::App, Runs::Sync, [](Context& c, const Args&) {
                 return reply(diagnostics::export_diagnostics(c.app));
               }});
  t.push_back({"reveal_path", {text_arg("path")}, Takes::None, Runs::Sync, [](Context& c, const Args& a) {
                 return reply(diagnostics::reveal_path(c.app, a.text("path")));
               }});
  // The default of 80 lines is set here and not in the logger. value_or replaces just a missing
  // count: a request for 200 asks for 200.
  t.push_back({"recent_log", {opt_count_arg("lines")}, Takes::None, Runs::Sync, [](Context&, const Args& a) {
                 return reply_value(logging::recent_lines(a.opt_count("lines").value_or(80)));
               }});
  // log_path returns a plain optional and no Result, so there is no error to unpack and
  // reply_value is used in place of reply. Without a log file the optional is empty.
  t.push_back({"log_path", {}, Takes::None, Runs::Sync, [](Context&, const Args&) {
                 return reply_value(diagnostics::log_path());
               }});
  // log_frontend returns nothing, so the call stands by itself and an explicit null is sent as the
  // answer.
  t.push_back(
      {"log_frontend", {text_arg("level"), text_arg("message")}, Takes::None, Runs::Sync, [](Context&, const Args& a) {
         diagnostics::log_frontend(a.text("level"), a.text("message"));
         return reply_value(nullptr);
       }});
  t.push_back({"list_channels", {}, Takes::Db, Runs::Sync, [](Context& c, const Args&) {
                 return reply(status::list_channels(*c.db));
               }});
  // Both counts are optional integers, told apart by position: customers first, then sales. No
  // default is set here.
  t.push_back({"generate_test_data",
               {opt_integer_arg("customers"), opt_integer_arg("sales")},
               Takes::Db,
               Runs::Sync,
               [](Context& c, const Args& a) {
                 return reply(testdata::generate_test_data(*c.db, a.opt_integer("customers"), a.opt_integer("sales")));
               }});

  return t;
}

}  // namespace

// Built on the first call and kept for the rest of the run. C++ makes the initialisation of a
// local static happen once even when threads race for it. The vector is const and never grows
// afterwards, so references to its rows stay valid.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

}  // namespace parvello::commands
