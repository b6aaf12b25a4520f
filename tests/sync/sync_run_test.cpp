// One sync run against the loopback eBay fake: account choice, tokens, cursor, events.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "sync/token_cache.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::RecordingApp;

std::int64_t count(RecordingApp& app, const char* sql) {
  auto g = app.db().lock();
  return db::scalar_i64(g.conn(), sql);
}

std::string text_of(RecordingApp& app, const char* sql) {
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return "<null>";
  return q.getColumn(0).getString();
}

void set(RecordingApp& app, const char* key, const std::string& value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value));
}

class MockModeSync : public ::testing::Test {
 protected:
  void SetUp() override {
    set(app, "ebay_use_mock", "1");
    set(app, "ebay_mock_base", fake.base() + "/");
  }
  RecordingApp app;
  FakeEbay fake;
};

TEST_F(MockModeSync, StoresOrdersNumbersItemsQueuesLabelsAndEmitsEvents) {
  fake.set_orders({
      ebay_order("O-2", "2026-12-16T09:10:00.000Z", "bob", {{"L-3", "Vase", "12.5"}}),
      ebay_order("O-1", "2026-12-16T09:00:00.000Z", "anna", {{"L-1", "Tasse"}, {"L-2", "Teller", "7"}}),
  });
  auto run = sync::worker::run_sync_recorded(app);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_TRUE(*run);
  EXPECT_EQ(**run, (sync::ingest::IngestStats{2, 3, 0, 3}));

  // Oldest order first: anna's items get 1 and 2, bob's 3.
  EXPECT_EQ(text_of(app,
                    "SELECT group_concat(external_id || ':' || sequence_no, ',') FROM "
                    "(SELECT external_id, sequence_no FROM order_items ORDER BY sequence_no)"),
            "L-1:1,L-2:2,L-3:3");
  EXPECT_EQ(text_of(app, "SELECT title FROM sessions"), "Verkäufe 16.12.2026");
  EXPECT_EQ(count(app, "SELECT count(*) FROM print_jobs WHERE kind = 'item_label' AND status = 'pending'"), 3);
  EXPECT_EQ(text_of(app, "SELECT unit_price FROM order_items WHERE external_id = 'L-3'"), "12.50");
  EXPECT_EQ(text_of(app, "SELECT display_name || '/' || active FROM accounts"), "Mock-Server/1");
  EXPECT_NE(text_of(app, "SELECT last_sync_at FROM accounts"), "<null>");
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_status"), "ok");

  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "orders-updated");
  EXPECT_EQ(events[0].payload.dump(), R"({"new_orders":2,"new_items":3,"updated_orders":0,"enqueued_labels":3})");
  EXPECT_EQ(events[1].name, "sync-status");
  EXPECT_EQ(events[1].payload["status"], "ok");
  EXPECT_TRUE(events[1].payload["message"].is_null());

  // The test server got the test credentials and the marketplace header.
  auto tokens = fake.requests_to("/identity/v1/oauth2/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].param("refresh_token"), "mock");
  EXPECT_FALSE(tokens[0].params.contains("scope"));
  auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].header("x-ebay-c-marketplace-id"), "EBAY_DE");
  EXPECT_EQ(pages[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(pages[0].param("limit"), "200");
  EXPECT_EQ(pages[0].param("offset"), "0");
}

}  // namespace
}  // namespace parvello
