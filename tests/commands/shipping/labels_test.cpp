// Buying, loading and printing shipping labels against the loopback Sendcloud.
#include "support/shipping_world.hpp"
#include "support/small_disk.hpp"

using namespace parvello;
using testing_support::FakeSendcloud;
using testing_support::RecordingApp;
using testing_support::ScriptedAnswer;
using Route = FakeSendcloud::Route;

namespace {

// Buys with defaults that suit most tests, so that a test names just the arguments it is about.
struct BuyLabel : testing_support::ShippingWorld {
  RecordingApp::Answer buy(std::int64_t shipment, const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json args = {{"shipmentId", shipment}, {"shippingOptionCode", "dhl:paket"}};
    // update() overwrites keys that exist and adds new ones. Passing {"shippingOptionCode":
    // "dpd:classic"} therefore replaces "dhl:paket", while {"price": "4.49"} is added beside it.
    args.update(extra);
    return app.call("buy_label", args);
  }
};

TEST_F(BuyLabel, FormatArgumentOverLabelModeAndOnlyExactZplMeansZpl) {
  // An empty optional means that the argument or setting is absent, which is different from an
  // empty string. An empty shipping_printer means that the setting is not written.
  struct Case {
    std::optional<std::string> format;
    std::optional<std::string> label_mode;
    std::string shipping_printer;
    bool zpl;
  };
  // ZPL only where a printer was declared ZPL-capable (a shipping-label printer, or the
  // item-label printer in ZPL mode); else the PDF label for the A4 printer.
  const Case cases[] = {{"zpl", "pdf", "Versand_Zebra", true},
                        {"zpl", "pdf", "", false},
                        {"ZPL", "zpl", "", false},
                        {std::nullopt, "zpl", "", true},
                        {std::nullopt, std::nullopt, "", false}};
  // In order: "zpl" wins over mode pdf because a shipping printer is set; without that printer the
  // same request gives PDF; "ZPL" in capitals is not recognised and gives PDF even in zpl mode;
  // with no argument the mode zpl decides; with neither, PDF is the default.
  for (const auto& c : cases) {
    // Settings last across the loop, so a printer from the first case would otherwise turn the
    // second one into ZPL.
    rows.exec("DELETE FROM settings WHERE key IN ('label_mode', 'printer_shipping_label')");
    if (c.label_mode) {
      ASSERT_TRUE(db::settings::write(app.db(), "label_mode", *c.label_mode));
    }
    if (!c.shipping_printer.empty()) {
      ASSERT_TRUE(db::settings::write(app.db(), "printer_shipping_label", c.shipping_printer));
    }
    // Each case needs a new draft, because a shipment that is already bought is refused.
    const std::int64_t s = draft();
    sendcloud.clear_log();
    // Without a format an empty object is passed, so the key is missing from the call and not
    // present as null.
    auto a = buy(s, c.format ? nlohmann::json{{"format", *c.format}} : nlohmann::json::object());
    const std::string what = c.format.value_or("-") + "/" + c.label_mode.value_or("-");
    ASSERT_TRUE(a.ok) << what << ": " << a.value.dump();
    const std::string ext = c.zpl ? "zpl" : "pdf";
    EXPECT_EQ(ships.column(s, "label_format"), ext) << what;
    EXPECT_TRUE(a.value["label_path"].get<std::string>().ends_with("versand_" + std::to_string(s) + "." + ext));
    // The log is copied into a local first, because both iterators must come from the same
    // container. Searching from the end finds the newest label request; there is one, since a.ok
    // was asserted and a purchase includes the download.
    const auto logged = sendcloud.requests();
    const auto label = *std::find_if(logged.rbegin(), logged.rend(),
                                     [](const auto& r) { return r.path.ends_with("/documents/label"); });
    EXPECT_EQ(label.header("accept"), c.zpl ? "application/zpl" : "application/pdf") << what;
    const std::string bytes = file(a.value["label_path"]);
    // A PDF must have its signature at the first byte, whereas the ZPL start command may follow
    // other content.
    EXPECT_EQ(c.zpl ? bytes.find("^XA") != std::string::npos : bytes.starts_with("%PDF-"), true) << what;
  }
}

TEST_F(BuyLabel, ShipmentSevenIsAnnouncedAsLs7StoredAsVersand7AndQueued) {
  // The fixed id makes every name derived from it predictable: "LS-7" for the reference and
  // "versand_7.pdf" for the file.
  const std::int64_t s = draft(1.5, 7);
  auto a = buy(s, {{"price", "4.49"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const auto path = (app.data_dir() / "labels" / "versand_7.pdf").string();
  // The keys are collected in the order of the answer and compared as a list, so their order
  // counts too. It is not alphabetical, so the answer has to keep the order of insertion.
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"shipment_id", "tracking_number", "carrier", "cost", "label_path",
                                            "print_job_id"}));
  EXPECT_EQ(a.value["shipment_id"], 7);
  EXPECT_EQ(a.value["carrier"], "dhl");
  EXPECT_EQ(a.value["cost"], "4.49");
  EXPECT_EQ(a.value["label_path"], path);
  EXPECT_TRUE(file(path).starts_with("%PDF-"));

  const auto announce = sendcloud.requests_to("/shipments/announce");
  ASSERT_EQ(announce.size(), 1u);
  const auto body = nlohmann::json::parse(announce[0].body);
  EXPECT_EQ(body["order_number"], "LS-7");
  EXPECT_EQ(body["external_reference_id"], "LS-7");
  EXPECT_EQ(body["ship_with"]["properties"]["shipping_option_code"], "dhl:paket");
  EXPECT_EQ(body["total_order_price"], (nlohmann::json{{"value", "17.50"}, {"currency", "EUR"}}));
  // The weight goes out as text with three decimals: 1.5 becomes "1.500".
  EXPECT_EQ(body["parcels"][0]["weight"]["value"], "1.500");
  EXPECT_EQ(body["to_address"]["name"], "Anna König");

  EXPECT_EQ(ships.column(7, "status"), "purchased");
  EXPECT_EQ(ships.column(7, "provider"), "sendcloud");
  EXPECT_EQ(ships.column(7, "shipping_option_code"), "dhl:paket");
  EXPECT_EQ(ships.column(7, "cost"), "4.49");
  EXPECT_EQ(ships.column(7, "label_path"), path);
  EXPECT_EQ(ships.column(7, "label_error"), "<null>");
  EXPECT_NE(ships.column(7, "parcel_id"), "<null>");
  EXPECT_EQ(ships.column(7, "tracking_number"), a.value["tracking_number"].get<std::string>());
  // All conditions sit in one query, so a count of 1 proves that the returned print_job_id is the
  // pending job for exactly this file and shipment.
  EXPECT_EQ(rows.count("SELECT count(*) FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = 7 AND "
                       "status = 'pending' AND payload_path = '" +
                       path + "' AND id = " + std::to_string(a.value["print_job_id"].get<std::int64_t>())),
            1);
}

TEST_F(BuyLabel, TheStoredCostIsTheConfirmedPriceNeverTheEchoedGoodsValue) {
  // A price is stored as the text that was confirmed, so "12" stays "12" and is not padded to
  // "12.00". A missing, empty or non-numeric price is stored as NULL and does not stop the
  // purchase.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(), "<null>"}, {{{"price", "5.90"}}, "5.90"}, {{{"price", "12"}}, "12"},
      {{{"price", "gratis"}}, "<null>"},    {{{"price", ""}}, "<null>"},
  };
  for (const auto& [extra, stored] : cases) {
    const std::int64_t s = draft();
    auto a = buy(s, extra);
    ASSERT_TRUE(a.ok) << extra.dump() << a.value.dump();
    EXPECT_EQ(ships.column(s, "cost"), stored) << extra.dump();
    // The answer has to agree with the row: where the column is NULL, cost is a JSON null and not
    // the string "<null>".
    EXPECT_EQ(a.value["cost"], stored == "<null>" ? Json(nullptr) : Json(stored)) << extra.dump();
  }
}

TEST_F(BuyLabel, ABoughtShipmentIsRefusedQuotingItsStatus) {
  const std::int64_t s = draft();
  for (const std::string status : {"purchased", "printed", "reported"}) {
    ships.set(s, "status = '" + status + "'");
    auto a = buy(s);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Für diese Sendung wurde bereits ein Label gekauft (Status „" + status + "“). Erst stornieren.");
  }
  // Three refused purchases have sent no announcement, so the status is checked before anything
  // that could cost money.
  EXPECT_TRUE(sendcloud.requests_to("/shipments/announce").empty());
  EXPECT_EQ(app.call("buy_label", {{"shipmentId", 999}, {"shippingOptionCode", "x"}}).value,
            "Sendung existiert nicht (mehr).");
}

TEST_F(BuyLabel, AddressesAreCheckedBeforeTheWeight) {
  // The draft has no weight from the start, yet that is reported last. Each step below repairs one
  // thing and uncovers the next: the sender, then the buyer's address, then the weight.
  const std::int64_t s = draft(std::nullopt);
  rows.exec("DELETE FROM settings WHERE key = 'sender_street'");
  EXPECT_EQ(buy(s).value, "Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
  ASSERT_TRUE(db::settings::write(app.db(), "sender_street", "Marktweg 3"));
  rows.exec("UPDATE buyers SET postal_code = '' WHERE id = " + std::to_string(anna));
  EXPECT_EQ(buy(s).value,
            "Die Lieferadresse des Käufers ist unvollständig (Straße/PLZ/Ort). Bitte in eBay prüfen oder in „Nach "
            "Kunde“ ergänzen.");
  rows.exec("UPDATE buyers SET postal_code = '10115' WHERE id = " + std::to_string(anna));
  EXPECT_EQ(buy(s).value, "Bitte zuerst Gewicht eingeben und Versandoptionen laden.");
  // A weight of 0 is treated like a missing one.
  ships.set(s, "weight_kg = 0");
  EXPECT_EQ(buy(s).value, "Bitte zuerst Gewicht eingeben und Versandoptionen laden.");
  // All four refusals were decided locally, without a single request to the provider.
  EXPECT_TRUE(sendcloud.requests().empty());
  EXPECT_EQ(ships.column(s, "status"), "draft");
}

TEST_F(BuyLabel, ARefusedPurchaseRecordsItsTextAndTheNextSuccessClearsIt) {
  const std::int64_t s = draft();
  // The text shown for 402 follows from the HTTP status; the detail "Kein Guthaben" from the body
  // does not appear in it.
  sendcloud.script(Route::Announce, {402, R"({"errors":[{"code":"payment_required","detail":"Kein Guthaben"}]})"});
  auto refused = buy(s);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "Sendcloud-Guthaben oder Plan reicht nicht aus. Im Sendcloud-Konto aufladen bzw. Plan prüfen.");
  // The row keeps the same text as the answer, so the reason can still be shown after the panel
  // was closed.
  EXPECT_EQ(ships.column(s, "label_error"), refused.value.get<std::string>());
  EXPECT_EQ(ships.column(s, "status"), "draft");
  EXPECT_EQ(label_jobs(s), 0);

  // The scripted refusal is used up, so this purchase goes through and has to remove the old error
  // from the row.
  ASSERT_TRUE(buy(s).ok);
  EXPECT_EQ(ships.column(s, "label_error"), "<null>");
  EXPECT_EQ(ships.column(s, "status"), "purchased");
}

TEST_F(BuyLabel, AFailedDownloadLeavesThePurchaseWithoutFileOrJob) {
  const std::int64_t s = draft();
  // The announcement succeeds and just the download after it fails. By then the label is paid for.
  sendcloud.script(Route::Label, {500, R"({"errors":[{"detail":"kaputt"}]})"});
  auto a = buy(s);
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Label konnte nicht geladen werden (HTTP 500")) << a.value.dump();
  // The status must move on to purchased in spite of the failure. Left at draft, the shipment
  // could be bought a second time.
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  EXPECT_NE(ships.column(s, "parcel_id"), "<null>");
  EXPECT_EQ(ships.column(s, "label_path"), "<null>");
  EXPECT_EQ(ships.column(s, "label_error"), a.value.get<std::string>());
  // A job without a file could not be printed, so none is queued until the label has been loaded.
  EXPECT_EQ(label_jobs(s), 0);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "labels" / ("versand_" + std::to_string(s) + ".pdf")));

  // Loading it again stores it, clears the error and queues it.
  auto fetched = app.call("fetch_shipping_label", {{"shipmentId", s}});
  ASSERT_TRUE(fetched.ok) << fetched.value.dump();
  EXPECT_EQ(ships.column(s, "label_error"), "<null>");
  EXPECT_EQ(label_jobs(s), 1);
}

TEST_F(BuyLabel, TwoPurchasesDispatchedTogetherReachSendcloudOnce) {
  const std::int64_t s = draft();
  // The delayed answer keeps the first purchase running long enough for the second to meet it.
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(400)));
  auto first = app.call_async("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  auto second = app.call_async("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  const auto a = first.get(), b = second.get();
  // Which of the two wins is left open. Exactly one may succeed, and the line below picks the
  // loser to check its text.
  EXPECT_NE(a.ok, b.ok) << a.value.dump() << b.value.dump();
  EXPECT_EQ((a.ok ? b : a).value,
            "Für diese Sendung läuft gerade ein Vorgang bei Sendcloud — bitte warten, bis er fertig ist.");
  EXPECT_EQ(sendcloud.requests_to("/shipments/announce").size(), 1u);
  EXPECT_EQ(label_jobs(s), 1);
}

TEST_F(BuyLabel, ADiscardDuringThePurchaseIsRefusedAndThePaidLabelKeepsItsRow) {
  const std::int64_t s = draft();
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(400)));
  auto buying = app.call_async("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  // The announcement has arrived, so the purchase is surely under way when the discard is tried.
  // Without the wait the discard could win and remove the draft.
  wait_for_requests("/shipments/announce", 1);
  auto discard = app.call("delete_draft_shipment", {{"shipmentId", s}});
  EXPECT_FALSE(discard.ok);
  EXPECT_EQ(discard.value,
            "Für diese Sendung läuft gerade ein Vorgang bei Sendcloud — bitte warten, bis er fertig ist.");
  // A second purchase from a reopened panel meanwhile is refused the same way.
  EXPECT_EQ(app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}}).value, discard.value);
  const auto bought = buying.get();
  ASSERT_TRUE(bought.ok) << bought.value.dump();
  // Had the discard gone through, the paid label would have no row to be recorded in.
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  EXPECT_EQ(ships.column(s, "tracking_number"), "JJD0099");
}

TEST_F(BuyLabel, ACancelledShipmentBoughtAgainIsUnreportedWithTheNewLabel) {
  const std::int64_t s = draft();
  ASSERT_TRUE(buy(s, {{"price", "4.00"}}).ok);
  const std::string path = ships.column(s, "label_path");
  // Marker content makes it possible to tell later whether the file was really written again,
  // since its name stays the same.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "%PDF-alt";
  // The status is set directly in the row, so the old label path and the reported flag remain, and
  // the second purchase has to deal with both.
  ships.set(s, "status = 'cancelled', tracking_reported = 1");
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(0), "NEU-2"));
  auto again = buy(s, {{"price", "6.00"}});
  ASSERT_TRUE(again.ok) << again.value.dump();
  // Announced anew: the first reference belongs to the cancelled purchase.
  const auto body = nlohmann::json::parse(sendcloud.requests_to("/shipments/announce").back().body);
  EXPECT_EQ(body["external_reference_id"], "LS-" + std::to_string(s) + "-2");
  EXPECT_EQ(body["order_number"], "LS-" + std::to_string(s) + "-2");
  EXPECT_EQ(ships.column(s, "tracking_reported"), "0");
  // The file name comes from the shipment id and not from the attempt, so the new label replaces
  // the void one at the same path.
  EXPECT_EQ(ships.column(s, "label_path"), path);
  EXPECT_NE(file(path), "%PDF-alt");

  // The list shows the second purchase.
  const Json listed = app.call("list_shipments").value.at(0);
  EXPECT_EQ(listed["tracking_number"], "NEU-2");
  EXPECT_EQ(listed["cost"], "6.00");
  EXPECT_EQ(listed["carrier"], "dhl");
  EXPECT_EQ(listed["tracking_reported"], false);
  EXPECT_EQ(listed["status"], "purchased");
}

// One paid label per shipment: every attempt's reference is in the row before it is sent.
struct OnePaidLabel : BuyLabel {
  // The first attempt has no suffix. For shipment 7, attempt 1 gives "LS-7" and attempt 2 gives
  // "LS-7-2".
  std::string ref(std::int64_t s, int attempt = 1) {
    return attempt == 1 ? "LS-" + std::to_string(s) : "LS-" + std::to_string(s) + "-" + std::to_string(attempt);
  }
  // What a purchase without a known outcome adds to its text.
  std::string panel_hint(std::int64_t s) {
    // The leading space belongs to the text, because the hint is appended to a finished sentence.
    // It quotes the reference of the first attempt.
    return " Vorher im Sendcloud-Panel prüfen, ob für „" + ref(s) +
           "“ schon ein Label angelegt wurde — sonst wird es doppelt berechnet.";
  }
  // Returns the references in the order in which they were sent, repeats included. A retry shows
  // up as the same reference twice, a new purchase as a second one with a suffix.
  std::vector<std::string> announced_references() {
    std::vector<std::string> out;
    for (const auto& r : sendcloud.requests_to("/shipments/announce"))
      out.push_back(nlohmann::json::parse(r.body)["external_reference_id"]);
    return out;
  }
};

TEST_F(OnePaidLabel, CancelledThenBoughtAgainUnderANewReferenceAFailedDownloadOffersTheNewLabel) {
  const std::int64_t s = draft();
  ASSERT_TRUE(buy(s).ok);
  // Kept because the row holds one parcel id at a time and the second purchase overwrites it.
  const std::string first_parcel = ships.column(s, "parcel_id");
  ASSERT_TRUE(app.call("cancel_shipment", {{"shipmentId", s}}).ok);
  EXPECT_EQ(ships.column(s, "label_path"), "<null>");
  EXPECT_EQ(ships.column(s, "label_format"), "<null>");

  // The next download is the one for the second purchase, so that one is paid but has no file.
  sendcloud.script(Route::Label, {503, R"({"errors":[{"detail":"Service Unavailable"}]})"});
  auto again = buy(s);
  ASSERT_FALSE(again.ok);
  EXPECT_TRUE(again.value.get<std::string>().starts_with("Label konnte nicht geladen werden (HTTP 503"))
      << again.value.dump();
  EXPECT_EQ(announced_references(), (std::vector<std::string>{ref(s), ref(s, 2)}));
  EXPECT_EQ(sendcloud.shipments().size(), 2u);
  const std::string second_parcel = ships.column(s, "parcel_id");
  EXPECT_NE(second_parcel, first_parcel);
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  // The page offers "Label laden", not the void label of the cancelled purchase.
  const Json listed = app.call("list_shipments").value.at(0);
  // If the cancel had left the old path in place, the page would now offer the void label for
  // printing as if it belonged to the new purchase.
  EXPECT_TRUE(listed["label_path"].is_null()) << listed.dump();
  EXPECT_EQ(app.call("print_shipping_label", {{"shipmentId", s}}).value,
            "Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden.");

  auto loaded = app.call("fetch_shipping_label", {{"shipmentId", s}});
  ASSERT_TRUE(loaded.ok) << loaded.value.dump();
  // Two downloads for the new parcel: the failed one and this one. Loading must use the parcel id
  // of the second purchase, otherwise it would fetch the cancelled label.
  EXPECT_EQ(sendcloud.requests_to("/parcels/" + second_parcel + "/documents/label").size(), 2u);
  EXPECT_TRUE(file(loaded.value).starts_with("%PDF-"));
  EXPECT_EQ(label_jobs(s), 1);
}

TEST_F(OnePaidLabel, ATimeOutAfterSendingIsRetriedUnderTheSameReferenceAndBuysOnce) {
  // The limit of 300 ms lies well below the scripted delay of 1500 ms, so the app gives up after
  // the request was sent and cannot know whether it was carried out.
  app.endpoints_.sendcloud_timeout = std::chrono::milliseconds(300);
  const std::int64_t s = draft();
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(1500)));
  auto lost = buy(s);
  ASSERT_FALSE(lost.ok);
  EXPECT_EQ(lost.value, "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen." +
                            panel_hint(s));
  EXPECT_EQ(ships.column(s, "status"), "draft");
  // The reference stays in the row because the outcome is unknown. A retry under a new one would
  // be a second purchase.
  EXPECT_EQ(ships.column(s, "label_reference"), ref(s));

  auto retried = buy(s);
  ASSERT_TRUE(retried.ok) << retried.value.dump();
  // The same reference went out twice and the provider holds one shipment for it, so the second
  // request returns the first purchase.
  EXPECT_EQ(announced_references(), (std::vector<std::string>{ref(s), ref(s)}));
  EXPECT_EQ(sendcloud.shipments().size(), 1u) << "one parcel at Sendcloud";
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  EXPECT_EQ(ships.column(s, "parcel_id"), "4242");
  EXPECT_EQ(ships.column(s, "tracking_number"), "JJD0099");
  // With the outcome known, the reference is cleared, and the shipment no longer counts as having
  // an open purchase.
  EXPECT_EQ(ships.column(s, "label_reference"), "<null>");
  EXPECT_EQ(ships.column(s, "label_error"), "<null>");
  EXPECT_EQ(label_jobs(s), 1);
}

TEST_F(OnePaidLabel, ARetryWithAnotherOptionRecordsTheOptionThatWasBought) {
  app.endpoints_.sendcloud_timeout = std::chrono::milliseconds(300);
  const std::int64_t s = draft();
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(1500)));
  // The first attempt asks for "dhl:paket" at 4.99 and times out, although the provider has
  // accepted it.
  ASSERT_FALSE(buy(s, {{"price", "4.99"}}).ok);
  auto retried = buy(s, {{"shippingOptionCode", "dpd:classic"}, {"price", "4.49"}});
  ASSERT_TRUE(retried.ok) << retried.value.dump();
  // The retry asked for "dpd:classic" but received the shipment already held under its reference.
  // The row must name what was bought, not what was asked for last.
  EXPECT_EQ(ships.column(s, "shipping_option_code"), "dhl:paket");
  // Storing 4.49 would attach the price of one option to a label of another, so the cost stays
  // unknown.
  EXPECT_EQ(ships.column(s, "cost"), "<null>") << "not the price confirmed for the other option";
  EXPECT_TRUE(retried.value["cost"].is_null());
  EXPECT_EQ(sendcloud.shipments().size(), 1u);
}

TEST_F(OnePaidLabel, AGatewayErrorWarnsAndTheRetryTakesThePurchaseSendcloudMade) {
  const std::int64_t s = draft();
  // Here the fake creates the shipment and still answers with 504, so the error says nothing about
  // whether a label exists.
  sendcloud.script_announced({504, R"({"errors":[{"detail":"Gateway Timeout"}]})"});
  auto lost = buy(s);
  ASSERT_FALSE(lost.ok);
  // A server error is treated like a timeout: the text carries the hint to check, and the
  // reference is kept for the retry.
  EXPECT_EQ(lost.value, "Labelkauf fehlgeschlagen (HTTP 504 Serverfehler): Gateway Timeout." + panel_hint(s));
  ASSERT_TRUE(buy(s).ok);
  EXPECT_EQ(announced_references(), (std::vector<std::string>{ref(s), ref(s)}));
  EXPECT_EQ(sendcloud.shipments().size(), 1u);
  EXPECT_EQ(ships.column(s, "provider_shipment_id"), sendcloud.shipments().at(ref(s))["id"].get<std::string>());
}

TEST_F(OnePaidLabel, AnAnswerLostBeforeItWasRecordedIsTakenAsThePurchase) {
  // The app ended between Sendcloud's answer and its record: the reference is in the row,
  // the shipment at Sendcloud.
  const std::int64_t s = draft();
  // This is the row as the claim leaves it, one attempt counted and its reference stored.
  ships.set(s, "label_reference = '" + ref(s) + "', label_attempts = 1");
  const auto held = sendcloud.announce_directly(ref(s));
  auto bought = buy(s);
  ASSERT_TRUE(bought.ok) << bought.value.dump();
  EXPECT_EQ(sendcloud.shipments().size(), 1u);
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  // The id is that of the shipment placed at the fake beforehand, so the purchase was taken over
  // and not made anew.
  EXPECT_EQ(ships.column(s, "provider_shipment_id"), held["id"].get<std::string>());
  EXPECT_EQ(bought.value["tracking_number"], held["parcels"][0]["tracking_number"]);
  EXPECT_TRUE(file(bought.value["label_path"]).starts_with("%PDF-"));
}

TEST_F(OnePaidLabel, ARefusedAnnouncementSpendsItsReferenceAndTheNextAttemptGetsANewOne) {
  const std::int64_t s = draft();
  sendcloud.script(Route::Announce, testing_support::refused_announcement("Adresse unbekannt"));
  auto refused = buy(s);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "Sendcloud konnte die Sendung nicht anmelden: Adresse unbekannt (Details in der Sendcloud-Oberfläche)");
  // A clear refusal settles the attempt, unlike a timeout. Keeping the reference would make the
  // next purchase find the refused shipment again.
  EXPECT_EQ(ships.column(s, "label_reference"), "<null>");
  ASSERT_TRUE(buy(s).ok);
  // The attempt counter goes on although the reference was cleared, which is where the suffix "-2"
  // comes from.
  EXPECT_EQ(announced_references(), (std::vector<std::string>{ref(s), ref(s, 2)}));
  EXPECT_EQ(sendcloud.shipments().size(), 2u) << "the refused one keeps its reference at Sendcloud";
}

TEST_F(OnePaidLabel, ALabelBoughtButNotRecordedSaysSoAndIsNotBoughtAgain) {
  const std::int64_t s = draft();
  rows.exec(
      "CREATE TRIGGER no_purchase BEFORE UPDATE OF status ON shipments WHEN NEW.status = 'purchased' "
      "BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
  auto a = buy(s);
  ASSERT_FALSE(a.ok);
  // This text differs from the timeout one because the outcome is known: the label exists and just
  // the local record failed. The database error is quoted in the middle.
  EXPECT_EQ(a.value, "Das Label wurde bei Sendcloud gekauft (Referenz „" + ref(s) +
                         "“), konnte hier aber nicht gespeichert werden: Platte voll. Bitte vor einem erneuten Kauf im "
                         "Sendcloud-Panel prüfen, ob es dort angelegt ist — sonst wird es doppelt berechnet.");
  EXPECT_EQ(ships.column(s, "status"), "draft");
  rows.exec("DROP TRIGGER no_purchase");
  ASSERT_TRUE(buy(s).ok);
  // The retry went out under the stored reference and received the existing label, although the
  // row still said draft.
  EXPECT_EQ(sendcloud.shipments().size(), 1u) << "bought once";
  EXPECT_EQ(ships.column(s, "status"), "purchased");
}

struct LabelFile : testing_support::ShippingWorld {};

TEST_F(LabelFile, FetchNeedsAParcelIdReplacesTheFileAndQueuesOneMoreJob) {
  const std::int64_t s = draft();
  // A draft has no parcel id yet, and without one there is nothing to ask the provider for.
  EXPECT_EQ(app.call("fetch_shipping_label", {{"shipmentId", s}}).value,
            "Diese Sendung ist noch nicht beim Anbieter angemeldet — erst Label kaufen.");
  ASSERT_TRUE(app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}}).ok);
  const std::string path = ships.column(s, "label_path");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "%PDF-alt";
  auto fetched = app.call("fetch_shipping_label", {{"shipmentId", s}});
  ASSERT_TRUE(fetched.ok) << fetched.value.dump();
  // Fetching answers with the bare path, whereas buying answers with an object that contains it.
  EXPECT_EQ(fetched.value, path);
  EXPECT_NE(file(path), "%PDF-alt");
  // One job from the purchase and one from the fetch: loading a label again also queues it again.
  EXPECT_EQ(label_jobs(s), 2);
  // No leftover of the write beside the label.
  std::size_t files = 0;
  // Counts regular files by adding 0 or 1 for each entry. More than one would mean that a
  // temporary file was left behind.
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir() / "labels")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(LabelFile, AFailedWriteKeepsTheOldLabel) {
  // The labels live on a disk of their own, which fills up after the purchase.
  testing_support::SmallDisk disk(app.data_dir() / "labels", 512);
  // Setting up a small disk is not possible on every machine. The test is then skipped with the
  // reason, since a normal disk would not fill up.
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  const std::int64_t s = draft();
  ASSERT_TRUE(app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}}).ok);
  const std::string path = ships.column(s, "label_path");
  const std::string old = file(path);
  // The disk is filled after the purchase, because the first label has to be stored on it before
  // there is an old one to keep.
  disk.fill();
  // The padding of 16 KiB makes the new label too large for the full disk, while the answer itself
  // is a successful download.
  sendcloud.script(Route::Label, {200, "%PDF-1.4\n" + std::string(16 * 1024, ' ') + "\n%%EOF\n", "application/pdf"});
  auto fetched = app.call("fetch_shipping_label", {{"shipmentId", s}});
  ASSERT_FALSE(fetched.ok);
  EXPECT_TRUE(fetched.value.get<std::string>().starts_with("Kein Speicherplatz mehr frei: ")) << fetched.value.dump();
  // Writing straight into the label file would have destroyed the old content before the error was
  // noticed. The old bytes must still be there in full.
  EXPECT_EQ(file(path), old);
  EXPECT_EQ(label_jobs(s), 1);
  EXPECT_EQ(disk.files(), std::vector<std::string>{std::filesystem::path(path).filename().string()});
}

TEST_F(LabelFile, ACancelledShipmentsLabelIsNeitherLoadedNorPrinted) {
  const std::int64_t s = draft();
  ASSERT_TRUE(app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}}).ok);
  // Changing the status alone leaves the file and the parcel id in place, so both commands could
  // do their work and must refuse because of the cancellation.
  ships.set(s, "status = 'cancelled'");
  sendcloud.clear_log();
  for (const char* command : {"fetch_shipping_label", "print_shipping_label"}) {
    auto a = app.call(command, {{"shipmentId", s}});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.value, "Diese Sendung ist storniert — ihr Label ist ungültig.") << command;
  }
  EXPECT_TRUE(sendcloud.requests().empty());
  // The one job is from the purchase; neither refused command has added another.
  EXPECT_EQ(label_jobs(s), 1);
}

}  // namespace
