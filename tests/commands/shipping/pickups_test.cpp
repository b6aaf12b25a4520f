/*
 * Runs the pickup commands through the app against a fake Sendcloud and the test's own database.
 * The fixture fixes the zone, the clock and the service address; a test then writes shipments and
 * pickups as rows, stores keys and sender if it needs them, and calls preview, create, refresh or
 * discard. Results are read from three sides: the command's answer, the requests the fake logged,
 * and the rows left behind. What ties the commands together is the pickup_id of a shipment: once
 * set, the shipment no longer waits, and discarding the pickup clears it again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <mutex>

#include "fakes/fake_sendcloud.hpp"
#include "secrets/secrets.hpp"
#include "support/capturing_logger.hpp"
#include "support/sales_rows.hpp"
#include "support/test_support.hpp"
#include "support/tz_guard.hpp"
#include "sync/time.hpp"

using nlohmann::json;
using parvello::testing_support::capturing_logger;
using parvello::testing_support::FakeSendcloud;
using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;
using parvello::testing_support::ScriptedAnswer;
using parvello::testing_support::TzGuard;

namespace {

// An unreadable text throws from value(), which fails the test at once instead of going on with a
// wrong time.
std::chrono::system_clock::time_point utc(const char* text) { return parvello::sync::from_db_time(text).value(); }

// The members are built in the order they are declared: rows needs the database of app, and buyer
// needs rows. The zone guard stands first, so it is in force before the app is built and is
// released last.
struct PickupWorld : ::testing::Test {
  TzGuard tz{"Europe/Berlin"};
  FakeSendcloud fake;
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t buyer = rows.buyer(rows.account(), {.username = "anna"});

  void SetUp() override {
    // Has to happen before the first command that talks to Sendcloud, so that the request reaches
    // the fake.
    app.endpoints_.sendcloud_base = fake.base();
    // Puts the window that book() asks for by default, Friday the 14th from 09:00 to 17:00, in the
    // future, and 2025-03-12 in the past.
    app.set_now(utc("2025-03-13 15:00:00"));  // Thursday 16:00 in Berlin
  }

  // The city is a parameter so that a test can have valid keys but an incomplete sender. A failing
  // ASSERT leaves only this helper; the test that called it carries on.
  void keys_and_sender(const std::string& city = "Berlin") {
    ASSERT_TRUE(app.call("set_setting", {{"key", "sendcloud_public_key"}, {"value", "pk-test"}}).ok);
    ASSERT_TRUE(parvello::secrets::set_secret("sendcloud_secret_key", "sk-test"));
    // The first element fixes the type as a pair of two const char*, which is why the city goes in
    // as c_str(). The pointer stays valid because the parameter outlives the loop.
    for (auto [k, v] : {std::pair{"sender_name", "Lena Laden"},
                        {"sender_street", "Hauptstraße"},
                        {"sender_postal_code", "10115"},
                        {"sender_city", city.c_str()}})
      ASSERT_TRUE(app.call("set_setting", {{"key", k}, {"value", v}}).ok);
  }

  // The defaults make a shipment that waits for a pickup: bought label, provider sendcloud, no
  // pickup_id. Tests change one argument at a time to get one that does not wait. The times of
  // purchase and creation are not set here.
  std::int64_t shipment(const std::string& carrier, std::optional<double> kg = 1.0,
                        const std::string& status = "purchased", const std::string& provider = "sendcloud") {
    // Held until the new id has been read: the last insert id belongs to the connection, and
    // another insert in between would change it.
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO shipments (buyer_id, weight_kg, status, provider, carrier) VALUES (?1, ?2, ?3, "
                        "?4, ?5)");
    q.bind(1, buyer);
    parvello::db::bind_opt(q, 2, kg);
    q.bind(3, status);
    q.bind(4, provider);
    q.bind(5, carrier);
    q.exec();
    return g.conn().getLastInsertRowid();
  }
  // Stores a booking without asking the provider. The start is used as the end too, so the window
  // has no length. An empty tracking number becomes NULL, while an empty provider id stays an
  // empty text, which the refresh test relies on. The values are pasted into the SQL, so they must
  // not contain quotes.
  std::int64_t pickup_row(const std::string& start_at, const std::string& carrier = "dpd",
                          const std::string& provider_id = "PU-1", const std::string& tracking = "") {
    rows.exec(
        "INSERT INTO pickups (provider, provider_pickup_id, carrier_code, start_at, end_at, parcel_count, "
        "total_weight_kg, tracking_number) VALUES ('sendcloud', '" +
        provider_id + "', '" + carrier + "', '" + start_at + "', '" + start_at + "', 1, 1.0, " +
        (tracking.empty() ? "NULL" : "'" + tracking + "'") + ")");
    return rows.count("SELECT max(id) FROM pickups");
  }
  // Gives no value when pickup_id is NULL, so EXPECT_FALSE(link_of(id)) means "not linked" and
  // does not compare with 0. The shipment must exist.
  std::optional<std::int64_t> link_of(std::int64_t shipment_id) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), "SELECT pickup_id FROM shipments WHERE id = ?1");
    q.bind(1, shipment_id);
    q.executeStep();
    return parvello::db::opt_i64(q.getColumn(0));
  }
  // A null carriers leaves the argument out, which books every waiting carrier. An empty array is
  // passed on and means something else: no carrier at all. The window is 08:00 to 16:00 in UTC on
  // the default date.
  RecordingApp::Answer book(const json& carriers = nullptr, const std::string& date = "2025-03-14") {
    json args = {{"date", date}, {"from", "09:00"}, {"until", "17:00"}};
    if (!carriers.is_null()) args["carriers"] = carriers;
    return app.call("create_pickups", args);
  }
  // Wraps the fields in "data" as a 201 answer. Without a tracking text the key is left out
  // altogether, rather than sent empty.
  static ScriptedAnswer pickup_answer(const std::string& id, const std::string& status,
                                      const std::string& tracking = "") {
    json data = {{"id", id}, {"status", status}};
    if (!tracking.empty()) data["tracking_number"] = tracking;
    return {201, json{{"data", data}}.dump()};
  }
};

TEST_F(PickupWorld, PreviewGroupsWaitingParcelsByCarrierWithoutKeys) {
  auto d1 = shipment("dpd", 2.5, "purchased");
  auto d2 = shipment("dpd", std::nullopt, "reported");  // no weight: counts, adds 0
  auto h = shipment("dhl_de", 1.25, "printed");
  shipment("");  // no carrier
  shipment("dpd", 1.0, "draft");
  shipment("dpd", 1.0, "cancelled");
  shipment("dpd", 1.0, "purchased", "andere");  // another provider
  auto linked = shipment("dpd");
  rows.exec("UPDATE shipments SET pickup_id = " + std::to_string(pickup_row("2025-03-10 08:00:00")) +
            " WHERE id = " + std::to_string(linked));
  auto x = shipment("xyz", 0.5);

  auto a = app.call("pickup_preview");
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The groups come sorted by carrier code, although dpd was inserted first. For dpd, 2.5 kg and a
  // missing weight give two parcels and 2.5 kg. The unsupported xyz is still listed, so its
  // parcels are not lost from sight, and sender_ok is false because no sender was stored.
  EXPECT_EQ(a.value.dump(), Json::parse(R"({"groups":[)"
                                        R"({"carrier_code":"dhl_de","shipment_ids":[)" +
                                        std::to_string(h) +
                                        R"(],"parcel_count":1,"total_weight_kg":1.25,"supported":true},)"
                                        R"({"carrier_code":"dpd","shipment_ids":[)" +
                                        std::to_string(d1) + "," + std::to_string(d2) +
                                        R"(],"parcel_count":2,"total_weight_kg":2.5,"supported":true},)"
                                        R"({"carrier_code":"xyz","shipment_ids":[)" +
                                        std::to_string(x) +
                                        R"(],"parcel_count":1,"total_weight_kg":0.5,"supported":false}],)"
                                        R"("suggested_date":"2025-03-14","sender_ok":false})")
                                .dump());
  EXPECT_TRUE(fake.requests().empty());  // nothing is sent
}

// A parcel handed in long ago, or left out of its carrier's last pickup, waits for none: a
// year of bought labels would otherwise be booked for collection.
TEST_F(PickupWorld, OnlyParcelsBoughtWithinDaysAndSinceTheCarriersLastPickupWait) {
  struct Case {
    std::string carrier, bought, created;
    bool waits;
  };
  // Now is 2025-03-13 15:00 UTC, so the Monday label is 3 days and 7 hours old and still counts.
  // The dhl_de label of 11:00 waits although the pickup's window starts only at 13:00: what counts
  // is when the pickup was created, 10:00, not when it takes place.
  const Case cases[] = {
      {"dpd", "2025-03-13 09:00:00", "2025-03-12 18:00:00", true},   // this morning
      {"dpd", "2025-03-10 08:00:00", "2025-03-09 18:00:00", true},   // Monday, within four days
      {"dpd", "2025-02-10 10:00:00", "2025-02-10 09:00:00", false},  // a month ago
      {"dpd", "", "2025-01-02 10:00:00", false},                     // bought before the time was kept
      {"dhl_de", "2025-03-13 08:00:00", "2025-03-13 07:00:00", false},  // before dhl_de's pickup at 10:00
      {"dhl_de", "2025-03-13 11:00:00", "2025-03-13 10:30:00", true},
  };
  std::vector<std::int64_t> waiting;
  for (const auto& c : cases) {
    const auto id = shipment(c.carrier);
    rows.exec("UPDATE shipments SET created_at = '" + c.created + "', label_bought_at = " +
              (c.bought.empty() ? std::string("NULL") : "'" + c.bought + "'") + " WHERE id = " + std::to_string(id));
    if (c.waits) waiting.push_back(id);
  }
  pickup_row("2025-03-13 13:00:00", "dhl_de");
  // Has no WHERE, so it must run while the dhl_de pickup is the only row; the dpd pickup that
  // follows gets its own time.
  rows.exec("UPDATE pickups SET created_at = '2025-03-13 10:00:00'");
  // A discarded pickup of dpd does not count as its last one.
  const auto discarded = pickup_row("2025-03-13 13:00:00", "dpd", "PU-2");
  // Created later than both dpd labels that should wait. If a cancelled pickup counted as the
  // carrier's last one, both would drop out of the list.
  rows.exec("UPDATE pickups SET created_at = '2025-03-13 12:00:00', status = 'cancelled' WHERE id = " +
            std::to_string(discarded));

  auto a = app.call("pickup_preview");
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::int64_t> offered;
  for (const auto& g : a.value["groups"])
    for (const auto& id : g["shipment_ids"]) offered.push_back(id.get<std::int64_t>());
  // The groups are ordered by carrier, not by id, whereas waiting was filled in insertion order
  // and is therefore ascending.
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, waiting);
}

// The preview works out sender_ok and the date anew on each call: filling in the city alone turns
// the first to true, and moving the clock to Saturday moves the second to Monday.
TEST_F(PickupWorld, SenderIsIncompleteWhileTheCityIsEmpty) {
  keys_and_sender("");
  EXPECT_EQ(app.call("pickup_preview").value["sender_ok"], false);
  ASSERT_TRUE(app.call("set_setting", {{"key", "sender_city"}, {"value", "Berlin"}}).ok);
  EXPECT_EQ(app.call("pickup_preview").value["sender_ok"], true);

  app.set_now(utc("2025-03-15 10:00:00"));  // Saturday
  EXPECT_EQ(app.call("pickup_preview").value["suggested_date"], "2025-03-17");
}

TEST_F(PickupWorld, BookingSendsTheWindowInUtcAndLinksTheGroup) {
  keys_and_sender();
  auto d1 = shipment("dpd", 1.5);
  auto d2 = shipment("dpd", 2.0);
  // The answer is tied to the carrier code and has to be scripted before book(), which sends the
  // request during the call.
  fake.script_pickup("dpd", pickup_answer("4711", "created", "PUTRACK"));

  auto a = book();
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  const auto id = a.value[0]["pickup_id"].get<std::int64_t>();
  EXPECT_EQ(a.value[0].dump(), Json({{"carrier_code", "dpd"},
                                     {"ok", true},
                                     {"message", "dpd: Abholung für 2 Paket(e) angemeldet und bestätigt."},
                                     {"pickup_id", id}})
                                   .dump());

  auto sent = fake.requests_to("/pickups");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  EXPECT_EQ(body["carrier_code"], "dpd");
  // Built from the date of the window and the carrier code. The same reference is stored with the
  // pickup and named in the log and in the message after a timeout, so a booking can be found
  // again at the provider.
  EXPECT_EQ(body["reference"], "LS-2025-03-14-dpd");
  EXPECT_EQ(body["time_slots"],
            json::parse(R"([{"start_at":"2025-03-14T08:00:00Z","end_at":"2025-03-14T16:00:00Z"}])"));
  // The whole group goes out as one item: quantity 2, and 1.5 kg plus 2.0 kg as the text "3.50"
  // with two decimals. The stored row keeps the number 3.5.
  EXPECT_EQ(body["items"][0]["quantity"], 2);
  EXPECT_EQ(body["items"][0]["total_weight"]["value"], "3.50");
  EXPECT_EQ(body["address"]["city"], "Berlin");

  EXPECT_EQ(link_of(d1), id);
  EXPECT_EQ(link_of(d2), id);
  auto listed = app.call("list_pickups");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  const auto& v = listed.value[0];
  EXPECT_EQ(v["provider"], "sendcloud");
  EXPECT_EQ(v["provider_pickup_id"], "4711");
  // Two states are kept side by side: the app's own, here "confirmed" for the provider's
  // "created", and the provider's word in upper case.
  EXPECT_EQ(v["status"], "confirmed");
  EXPECT_EQ(v["provider_status"], "CREATED");
  EXPECT_EQ(v["start_at"], "2025-03-14 08:00:00");
  EXPECT_EQ(v["end_at"], "2025-03-14 16:00:00");
  EXPECT_EQ(v["parcel_count"], 2);
  EXPECT_EQ(v["total_weight_kg"], 3.5);
  EXPECT_EQ(v["reference"], "LS-2025-03-14-dpd");
  EXPECT_EQ(v["tracking_number"], "PUTRACK");
  EXPECT_TRUE(v["error"].is_null());
  // Pins the number of fields, so that one added to or dropped from the answer is noticed here.
  EXPECT_EQ(v.size(), 14u);

  // Booked shipments no longer wait.
  EXPECT_EQ(book().value, "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
}

// The answer as a whole is ok even though dhl_de fails; success is told per carrier. The outcomes
// are sorted by carrier code, which the fixed indexes 0 to 3 below depend on.
TEST_F(PickupWorld, EachCarrierHasItsOwnOutcome) {
  keys_and_sender();
  shipment("dhl_de");
  auto d1 = shipment("dpd");
  shipment("dpd");
  auto u = shipment("hermes_de");
  for (int i = 0; i < 3; ++i) shipment("xyz");
  fake.script_pickup("dhl_de", {500, R"({"errors":[{"detail":"Carrier antwortet nicht"}]})"});
  // A booking that is only being announced is stored and linked like a confirmed one, but its
  // message says that the carrier's confirmation is still to come. hermes_de has no scripted
  // answer and is booked with the fake's default.
  fake.script_pickup("dpd", pickup_answer("P-2", "announcing"));

  auto a = book();
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 4u);
  EXPECT_EQ(a.value[0]["carrier_code"], "dhl_de");
  EXPECT_EQ(a.value[0]["ok"], false);
  EXPECT_TRUE(a.value[0]["pickup_id"].is_null());
  // rfind with position 0 can only match at the start, so this checks the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(a.value[0]["message"].get<std::string>().rfind("dhl_de: Abholauftrag", 0), 0u) << a.value[0].dump();
  EXPECT_EQ(a.value[1]["message"], "dpd: Abholung für 2 Paket(e) angemeldet — Bestätigung des Carriers steht aus.");
  EXPECT_EQ(a.value[2]["ok"], true);  // hermes_de, after the failure, still booked
  EXPECT_EQ(a.value[3].dump(),
            Json({{"carrier_code", "xyz"},
                  {"ok", false},
                  {"message", "xyz: keine Abholung möglich — 3 Sendung(en) selbst einliefern (Briefkasten/Filiale)."},
                  {"pickup_id", nullptr}})
                .dump());
  // Three requests but two rows: the failed dhl_de request was sent, yet it stores nothing, and
  // its shipment goes on waiting for the next round.
  EXPECT_EQ(fake.requests_to("/pickups").size(), 3u);  // nothing sent for xyz
  EXPECT_EQ(rows.count("SELECT count(*) FROM pickups"), 2);
  EXPECT_EQ(rows.count("SELECT count(*) FROM shipments WHERE carrier = 'dhl_de' AND pickup_id IS NULL"), 1);
  EXPECT_EQ(link_of(d1), a.value[1]["pickup_id"].get<std::int64_t>());
  EXPECT_EQ(link_of(u), a.value[2]["pickup_id"].get<std::int64_t>());
}

// Carrier codes are compared with their case, so "DPD" does not find dpd. A filter that matches
// nothing gives the same refusal as having no waiting shipment, and only the last of the three
// calls reaches the provider.
TEST_F(PickupWorld, CarriersFilterIsExactAndAnEmptyListKeepsNone) {
  keys_and_sender();
  shipment("dpd");
  shipment("hermes_de");
  EXPECT_EQ(book(json::array()).value, "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
  // The braces make a list with one element, not a plain string.
  EXPECT_EQ(book(json{"DPD"}).value, "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
  auto a = book(json{"hermes_de"});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["carrier_code"], "hermes_de");
  EXPECT_EQ(fake.requests_to("/pickups").size(), 1u);
}

// Each call clears one more hurdle, which shows the order of the checks: date, window in the past,
// keys, sender. The first three run without keys, so a bad date is told before the missing setup.
// None of them may send a request or store a row.
TEST_F(PickupWorld, RefusalsBeforeAnyBooking) {
  shipment("dpd");
  EXPECT_EQ(book(nullptr, "2025-02-30").value, "Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT).");
  EXPECT_EQ(book(nullptr, "2025-03-12").value, "Das Zeitfenster liegt in der Vergangenheit.");
  EXPECT_EQ(book().value,
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  keys_and_sender("");
  EXPECT_EQ(book().value, "Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(rows.count("SELECT count(*) FROM pickups"), 0);
}

TEST_F(PickupWorld, ShipmentTakenMeanwhileStaysWithItsBooking) {
  keys_and_sender();
  auto d1 = shipment("dpd");
  auto d2 = shipment("dpd");
  const auto other = pickup_row("2025-03-14 08:00:00", "dpd", "PU-ALT");
  // Runs while the first booking is still waiting for the provider's answer, which is the gap
  // between choosing the shipments and linking them. Linking therefore has to take only shipments
  // that are still free, or d2 would be pulled away from its other pickup.
  fake.on_create_pickup([&](const parvello::testing_support::LoggedRequest&) {
    rows.exec("UPDATE shipments SET pickup_id = " + std::to_string(other) + " WHERE id = " + std::to_string(d2));
  });
  auto a = book();
  ASSERT_TRUE(a.ok) << a.value.dump();
  const auto id = a.value[0]["pickup_id"].get<std::int64_t>();
  EXPECT_EQ(link_of(d1), id);
  EXPECT_EQ(link_of(d2), other);
  // The count stays at 2 although only d1 is linked, because two parcels were announced to the
  // carrier.
  EXPECT_EQ(rows.count("SELECT parcel_count FROM pickups WHERE id = " + std::to_string(id)), 2);
}

TEST_F(PickupWorld, SecondRoundWhileTheFirstRunsIsRefused) {
  keys_and_sender();
  shipment("dpd");
  std::optional<RecordingApp::Answer> second;
  std::atomic<bool> entered{false};
  fake.on_create_pickup([&](const parvello::testing_support::LoggedRequest&) {
    // Starts the second round from inside the first one's request, so the two surely overlap. The
    // flag lets only the first request do this; if the nested round were accepted, its own request
    // would otherwise start yet another. second is filled before the first book() returns.
    if (!entered.exchange(true)) second = book();
  });
  auto first = book();
  ASSERT_TRUE(first.ok) << first.value.dump();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->ok);
  EXPECT_EQ(second->value, "Abholaufträge werden gerade angemeldet — bitte warten.");
  EXPECT_EQ(fake.requests_to("/pickups").size(), 1u);
  EXPECT_EQ(rows.count("SELECT count(*) FROM pickups"), 1);
  // The mark is gone afterwards: the next round runs (and finds nothing left).
  EXPECT_EQ(book().value, "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
}

TEST_F(PickupWorld, BookingThatCannotBeStoredIsLoggedAndLinksNothing) {
  // May be null, in which case the check of the log at the end is passed over and the rest of the
  // test still counts.
  auto* log = capturing_logger();  // before the booking writes its warning
  keys_and_sender();
  auto d = shipment("dpd");
  // Makes every change of pickup_id fail, so the provider has accepted the booking but the app
  // cannot link its shipments. This shows that the pickup row is rolled back together with the
  // links.
  rows.exec(
      "CREATE TRIGGER no_link BEFORE UPDATE OF pickup_id ON shipments "
      "BEGIN SELECT RAISE(ABORT, 'Testfehler'); END");
  fake.script_pickup("dpd", pickup_answer("PU-77", "created"));
  auto a = book();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("Datenbankfehler"), std::string::npos) << a.value.dump();
  EXPECT_EQ(rows.count("SELECT count(*) FROM pickups"), 0);  // row and links together or not at all
  EXPECT_FALSE(link_of(d));
  if (log) {
    bool found = false;
    // One single line must hold the carrier, the provider's id and the reference. With no row
    // stored, that line is what tells which booking exists at the provider.
    for (const auto& line : log->lines())
      found = found || (line.find("dpd") != std::string::npos && line.find("PU-77") != std::string::npos &&
                        line.find("LS-2025-03-14-dpd") != std::string::npos);
    EXPECT_TRUE(found);
  }
}

// Follows one pickup through several states, and each step builds on the row the step before left
// behind: refreshed, discarded, refreshed again, then answered with an error.
TEST_F(PickupWorld, RefreshTakesTheProvidersViewAndKeepsAStoredTrackingNumber) {
  keys_and_sender();
  auto id = pickup_row("2025-03-14 08:00:00", "dpd", "PU-9", "ALT-123");
  // This answer carries no tracking number, so the stored ALT-123 must survive. The script serves
  // a single request; the next refresh gets the fake's default again.
  fake.script(FakeSendcloud::Route::PickupStatus, {200, R"({"data":{"id":"PU-9","status":"pending"}})"});
  auto a = app.call("refresh_pickup", {{"pickupId", id}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["status"], "requested");
  EXPECT_EQ(a.value["provider_status"], "PENDING");
  EXPECT_EQ(a.value["tracking_number"], "ALT-123");
  EXPECT_EQ(fake.requests_to("/pickups/PU-9").size(), 1u);

  // A discarded booking takes the provider's state again; its shipments stay free.
  auto s = shipment("dpd");
  rows.exec("UPDATE shipments SET pickup_id = " + std::to_string(id) + " WHERE id = " + std::to_string(s));
  ASSERT_TRUE(app.call("discard_pickup", {{"pickupId", id}}).ok);
  EXPECT_FALSE(link_of(s));
  auto again = app.call("refresh_pickup", {{"pickupId", id}});  // the fake's default: created, with a number
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value["status"], "cancelled") << "discarded here, it stays discarded";
  EXPECT_EQ(again.value["provider_status"], "CREATED");
  // A number the provider does send replaces the stored one; only a missing number leaves ALT-123
  // in place.
  EXPECT_EQ(again.value["tracking_number"], "PU-PU-9");
  EXPECT_FALSE(link_of(s));

  fake.script(FakeSendcloud::Route::PickupStatus, {404, R"({"errors":[]})"});
  auto gone = app.call("refresh_pickup", {{"pickupId", id}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(app.call("list_pickups").value[0]["provider_status"], "CREATED");  // unchanged on a provider error

  EXPECT_EQ(app.call("refresh_pickup", {{"pickupId", id + 1}}).value, "Abholauftrag existiert nicht (mehr).");
  // The row exists but has an empty provider id, so there is nothing to ask for, and the refusal
  // differs from the one for an unknown row.
  auto no_id = pickup_row("2025-03-14 08:00:00", "dpd", "");
  EXPECT_EQ(app.call("refresh_pickup", {{"pickupId", no_id}}).value, "Dieser Abholauftrag hat keine Anbieter-ID.");
}

// The counterpart of a discarded pickup: both show "cancelled", but this one got there by the
// provider's word. The first refresh takes the scripted answer, the second the default "created",
// and the status goes back to "confirmed" while the link stays throughout.
TEST_F(PickupWorld, ABookingTheProviderCancelledStillFollowsTheProvider) {
  keys_and_sender();
  auto id = pickup_row("2025-03-14 08:00:00", "dpd", "PU-5");
  auto s = shipment("dpd");
  rows.exec("UPDATE shipments SET pickup_id = " + std::to_string(id) + " WHERE id = " + std::to_string(s));
  fake.script(FakeSendcloud::Route::PickupStatus, {200, R"({"data":{"id":"PU-5","status":"cancelled"}})"});
  EXPECT_EQ(app.call("refresh_pickup", {{"pickupId", id}}).value["status"], "cancelled");
  // Not discarded: its shipment is still with it, and the provider's next word counts.
  EXPECT_EQ(app.call("refresh_pickup", {{"pickupId", id}}).value["status"], "confirmed");
  EXPECT_EQ(link_of(s), id);
}

// The keys and sender are complete, so nothing but the carriers themselves can be the reason.
// Preview and booking have to agree: what is shown as unsupported gets a message with the number
// of parcels to hand in, and no request goes out. Sorted by code, fedex is at 0 and ups at 2.
TEST_F(PickupWorld, CarriersWhoseRequestCannotBeFilledAreDroppedOffNotBooked) {
  keys_and_sender();
  shipment("ups");
  shipment("fedex");
  shipment("gls_it");
  auto plan = app.call("pickup_preview");
  ASSERT_TRUE(plan.ok) << plan.value.dump();
  for (const auto& g : plan.value["groups"]) EXPECT_EQ(g["supported"], false) << g.dump();
  auto a = book();
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 3u);
  EXPECT_EQ(a.value[0]["message"],
            "fedex: keine Abholung möglich — 1 Sendung(en) selbst einliefern (Briefkasten/Filiale).");
  EXPECT_EQ(a.value[2]["message"],
            "ups: keine Abholung möglich — 1 Sendung(en) selbst einliefern (Briefkasten/Filiale).");
  EXPECT_TRUE(fake.requests().empty());
}

// A missing phone number is an outcome of this one carrier, not a refusal of the round. The
// shipment stays unlinked, so the second round picks it up again without any change to the row.
TEST_F(PickupWorld, ACarrierThatNeedsThePhoneIsBookedOnlyWithOne) {
  keys_and_sender();
  auto s = shipment("dhl_express");
  auto a = book();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value[0]["ok"], false);
  EXPECT_EQ(a.value[0]["message"],
            "dhl_express: Sendcloud braucht für diesen Carrier die Telefonnummer des Absenders (international, z. B. "
            "+49 221 1234567). Bitte in den Einstellungen unter „Absender“ eintragen.");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(link_of(s));

  ASSERT_TRUE(app.call("set_setting", {{"key", "sender_phone"}, {"value", "+49 30 1234567"}}).ok);
  auto b = book();
  ASSERT_TRUE(b.ok) << b.value.dump();
  EXPECT_EQ(b.value[0]["ok"], true) << b.value.dump();
  // Index 0 is the request of the second round, because the first one sent none.
  EXPECT_EQ(json::parse(fake.requests_to("/pickups").at(0).body)["address"]["phone_number"], "+49 30 1234567");
}

TEST_F(PickupWorld, ABookingWithoutAnswerSaysToCheckThePanelAndStoresNothing) {
  keys_and_sender();
  // Shorter than the delay of 1500 ms set below, so the app gives up before the fake answers with
  // its 201.
  app.endpoints_.sendcloud_timeout = std::chrono::milliseconds(300);
  auto s = shipment("dpd");
  ScriptedAnswer late = pickup_answer("PU-1", "created");
  late.delay = std::chrono::milliseconds(1500);
  fake.script_pickup("dpd", late);
  auto a = book();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value[0]["ok"], false);
  // A timeout does not tell whether the booking went through. As nothing is stored and the
  // shipment still waits, another round would announce it again, hence the advice to look up the
  // reference first.
  EXPECT_EQ(a.value[0]["message"],
            "dpd: Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen. Vorher "
            "im Sendcloud-Panel prüfen, ob die Abholung schon angemeldet ist (Referenz „LS-2025-03-14-dpd“) — sonst "
            "kommt der Carrier doppelt.");
  EXPECT_EQ(rows.count("SELECT count(*) FROM pickups"), 0);
  EXPECT_FALSE(link_of(s));
}

}  // namespace
