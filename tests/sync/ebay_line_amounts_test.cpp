// A line of two units from the loopback eBay, through everything that shows or sends
// its amount: item label, packing list, invoice, the goods value declared to Sendcloud,
// and the shipping fulfilment that reports it.
#include "fakes/fake_cups_jobs.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/pdf_probe.hpp"
#include "platforms/ebay/orders.hpp"
#include "printing/queue.hpp"
#include "support/pdf_text.hpp"
#include "support/shipping_world.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using testing_support::FakeEbay;
using testing_support::squeeze_blanks;

constexpr const char* kOrder = "27-10001-20001";

struct EbayLineAmounts : testing_support::ShippingWorld {
  void SetUp() override {
    ShippingWorld::SetUp();
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", ebay.base()));
    ASSERT_TRUE(db::settings::write(app.db(), "label_mode", "zpl"));
    ASSERT_TRUE(db::settings::write(app.db(), "invoice_tax_mode", "kleinunternehmer"));
    // Two scarves at 12,50 € (eBay's line cost 25.00) and a cap at 7,00 €, 4,90 € shipping.
    const auto created = platforms::ebay::orders::ebay_time(std::chrono::system_clock::now() - std::chrono::minutes(5));
    auto order = testing_support::ebay_order(kOrder, created, "schal_fan",
                                             {{"L-1", "Wollschal", "12.50", 2}, {"L-2", "Mütze", "7.00", 1}}, "",
                                             {.delivery = "4.90"});
    ebay.set_orders({order});
    auto run = sync::worker::run_sync_recorded(app);
    ASSERT_TRUE(run && *run) << (run ? "kein Konto" : run.error().text());
    buyer = rows.count("SELECT id FROM buyers WHERE external_id = 'schal_fan'");
    session = rows.count("SELECT session_id FROM orders WHERE external_id = '" + std::string(kOrder) + "'");
  }
  std::int64_t item(const char* line) {
    return rows.count(std::string("SELECT id FROM order_items WHERE external_id = '") + line + "'");
  }

  FakeEbay ebay;
  std::int64_t buyer = 0, session = 0;
};

TEST_F(EbayLineAmounts, TwoAt12_50ComeTo25_00OnEveryDocumentAndAreReportedAsTwo) {
  EXPECT_EQ(ships.value("SELECT quantity || ' × ' || unit_price FROM order_items WHERE external_id = 'L-1'"),
            "2 × 12.50");

  // The item label as the print queue renders it.
  std::vector<std::string> labels;
  printing::queue::Environment env;
  testing_support::FakeCupsJobs cups;
  env.printer.print_raw = [&](const std::optional<std::string>& printer, const std::filesystem::path& path,
                              std::string_view title) -> Result<std::string> {
    labels.push_back(file(path.string()));
    return cups.accept(printer, title);
  };
  env.printer.print_pdf_media = [](auto&&...) -> Result<std::string> { return fail_message("kein PDF erwartet"); };
  cups.wire(env.printer);
  auto printed = printing::queue::process_once(app, env);
  ASSERT_TRUE(printed) << printed.error().text();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_NE(labels[0].find("^FD2× 12,50 €^FS"), std::string::npos) << labels[0];
  EXPECT_NE(labels[1].find("^FD7,00 €^FS"), std::string::npos) << labels[1];

  // The packing list: the line and the buyer's sum.
  auto list = app.call("create_packing_list", {{"sessionId", session}});
  ASSERT_TRUE(list.ok) << list.value.dump();
  const std::string packing = squeeze_blanks(testing_support::probe_pdf(list.value["path"].get<std::string>()).text);
  EXPECT_NE(packing.find("2× 12,50 €"), std::string::npos) << packing;
  EXPECT_NE(packing.find("32,00 €"), std::string::npos) << packing;
  EXPECT_EQ(packing.find("50,00 €"), std::string::npos) << packing;

  // The invoice: goods 32,00 €, shipping 4,90 €, as eBay charged.
  auto invoice = app.call("create_document", {{"kind", "invoice"}, {"buyerId", buyer}, {"sessionId", session}});
  ASSERT_TRUE(invoice.ok) << invoice.value.dump();
  EXPECT_EQ(invoice.value["total"], "36.90");
  const std::string doc = squeeze_blanks(testing_support::probe_pdf(invoice.value["path"].get<std::string>()).text);
  for (const char* expected : {"25,00 €", "32,00 €", "4,90 €", "36,90 €"})
    EXPECT_NE(doc.find(expected), std::string::npos) << expected << "\n" << doc;

  // Packed, labelled: the goods value sent to Sendcloud.
  for (const char* line : {"L-1", "L-2"})
    ASSERT_TRUE(app.call("pack_set_packed", {{"itemId", item(line)}, {"packed", true}}).ok);
  auto finished = app.call("pack_finish", {{"sessionId", session}, {"buyerId", buyer}, {"weightKg", 0.8}});
  ASSERT_TRUE(finished.ok) << finished.value.dump();
  const std::int64_t shipment = finished.value["shipment_id"];
  auto bought = app.call("buy_label", {{"shipmentId", shipment}, {"shippingOptionCode", "dhl:paket"}});
  ASSERT_TRUE(bought.ok) << bought.value.dump();
  const auto announce = sendcloud.requests_to("/shipments/announce");
  ASSERT_EQ(announce.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(announce[0].body)["total_order_price"],
            (nlohmann::json{{"value", "32.00"}, {"currency", "EUR"}}));

  // eBay hears of both scarves under the tracking number, so the order is fulfilled.
  auto reported = app.call("report_shipment_tracking", {{"shipmentId", shipment}});
  ASSERT_TRUE(reported.ok) << reported.value.dump();
  const auto fulfilments =
      ebay.requests_to("/sell/fulfillment/v1/order/" + std::string(kOrder) + "/shipping_fulfillment");
  ASSERT_EQ(fulfilments.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fulfilments[0].body)["lineItems"].dump(),
            R"([{"lineItemId":"L-1","quantity":2},{"lineItemId":"L-2","quantity":1}])");
  EXPECT_EQ(ebay.fulfillment_status(kOrder), "FULFILLED");
}

TEST_F(EbayLineAmounts, OneUnitPerLineWouldLeaveTheOrderPartlyFulfilled) {
  // What eBay makes of a fulfilment that names fewer units than were sold.
  auto adapter = sync::worker::ebay_adapter(app);
  ASSERT_TRUE(adapter && *adapter);
  ASSERT_TRUE((*adapter)->report_tracking(kOrder, {{"L-1", 1}, {"L-2", 1}}, "DHL", "JJD0001"));
  EXPECT_EQ(ebay.fulfillment_status(kOrder), "IN_PROGRESS");
  // More units than were sold are refused.
  auto over = (*adapter)->report_tracking(kOrder, {{"L-1", 2}}, "DHL", "JJD0002");
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().text().find("HTTP 400 Ungültige Anfrage"), std::string::npos) << over.error().text();
  ASSERT_TRUE((*adapter)->report_tracking(kOrder, {{"L-1", 1}}, "DHL", "JJD0003"));
  EXPECT_EQ(ebay.fulfillment_status(kOrder), "FULFILLED");
}

}  // namespace
}  // namespace parvello
