/*
 * Builds the database rows and the fake carrier that shipping tests start from. Members come
 * first: the fake and the app, then the row helpers on the app's database, then one account, one
 * session and one buyer. SetUp then points the app at the fake and stores keys and sender. A test
 * calls draft for a shipment, runs commands through the app, and checks the outcome with
 * label_jobs, file or the requests the fake has received.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "db/settings.hpp"
#include "fakes/fake_sendcloud.hpp"
#include "secrets/secrets.hpp"
#include "support/sales_rows.hpp"
#include "support/shipment_rows.hpp"
#include "support/test_support.hpp"

// One seller with Sendcloud keys and a sender address, one buyer with a full address and
// a draft shipment of two items, against the loopback Sendcloud.
namespace parvello::testing_support {

class ShippingWorld : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so the test body is skipped, but gtest still calls TearDown.
  void SetUp() override {
    app.endpoints_.sendcloud_base = sendcloud.base();
    ASSERT_TRUE(db::settings::write(app.db(), "sendcloud_public_key", "pk-test"));
    ASSERT_TRUE(secrets::set_secret("sendcloud_secret_key", "sk-test"));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"sender_name", "Laden Lustig"},
                                                                                     {"sender_street", "Marktweg 3"},
                                                                                     {"sender_postal_code", "50667"},
                                                                                     {"sender_city", "Köln"}})
      ASSERT_TRUE(db::settings::write(app.db(), key, value));
  }
  // The secret is set without naming the app or its database, so it is removed by hand here. The
  // dropped result keeps a failed delete from failing the test.
  void TearDown() override { (void)secrets::delete_secret("sendcloud_secret_key"); }

  // A draft of anna with the given weight (none: never stored) holding two items.
  std::int64_t draft(std::optional<double> weight = 1.5, std::optional<std::int64_t> id = std::nullopt) {
    // A given id goes through insert_with_id, so a test can choose the shipment number itself.
    const std::int64_t s = id ? insert_with_id(*id) : ships.shipment(anna, stream);
    if (weight) ships.set(s, "weight_kg = " + std::to_string(*weight));
    const std::int64_t order = rows.order(account, {.session_id = stream, .buyer_id = anna});
    // The two items come to 3 × 2.50 + 1 × 10.00 = 17.50, the same total_order_price that
    // announced replies with. Change both together.
    ships.link(rows.item(order, {.quantity = 3, .unit_price = "2.50"}), s);
    ships.link(rows.item(order, {.quantity = 1, .unit_price = "10.00"}), s);
    return s;
  }
  std::int64_t insert_with_id(std::int64_t id) {
    rows.exec("INSERT INTO shipments (id, buyer_id, session_id, status) VALUES (" + std::to_string(id) + ", " +
              std::to_string(anna) + ", " + std::to_string(stream) + ", 'draft')");
    return id;
  }
  // A path that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes
  // as they were written.
  std::string file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Jobs in another status are not counted, so a finished label needs its status passed in.
  std::int64_t label_jobs(std::int64_t shipment, const std::string& status = "pending") {
    return rows.count("SELECT count(*) FROM print_jobs WHERE kind = 'shipping_label' AND status = '" + status +
                      "' AND ref_id = " + std::to_string(shipment));
  }
  // Waits until the fake has received n requests to path.
  void wait_for_requests(const std::string& path, std::size_t n) {
    // Running out of time is not reported: the loop just ends after kHangBound, so the caller must
    // check the number of requests itself.
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    while (sendcloud.requests_to(path).size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A successful announce reply, held back by delay.
  static ScriptedAnswer announced(std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                                  const std::string& tracking = "JJD0099") {
    ScriptedAnswer a;
    a.status = 201;
    // The extra pair of braces around the parcel makes parcels an array with one object.
    a.body = nlohmann::json{{"data",
                             {{"id", "shp-1"},
                              {"carrier", {{"code", "dhl"}}},
                              {"total_order_price", {{"value", "17.50"}, {"currency", "EUR"}}},
                              {"parcels",
                               {{{"id", 4242},
                                 {"status", {{"code", "READY_TO_SEND"}}},
                                 {"tracking_number", tracking},
                                 {"tracking_url", "https://tracking.example.org/" + tracking}}}},
                              {"errors", nlohmann::json::array()}}}}
                 .dump();
    a.delay = delay;
    return a;
  }

  // Members are built in this order and destroyed in reverse. The rows need the app's database and
  // the buyer needs the account, and the fake outlives the app that sends requests to it.
  FakeSendcloud sendcloud;
  RecordingApp app;
  SalesRows rows{app.db()};
  ShipmentRows ships{app.db()};
  std::int64_t account = rows.account();
  std::int64_t stream = rows.session("Verkäufe 01.03.2026");
  std::int64_t anna = rows.buyer(account, {.username = "anna_k",
                                           .full_name = "Anna König",
                                           .city = "Berlin",
                                           .postal_code = "10115",
                                           .street = "Hauptstraße 1"});
};

}  // namespace parvello::testing_support
