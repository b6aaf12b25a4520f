/*
 * Checks the setup status, which is put together from settings, accounts, package sizes, print
 * jobs and the keychain. Tests plant rows and secrets directly, then read the result through
 * setup_status or set_onboarding, which answers with the same status. The last test calls
 * commands::setup::status itself and passes a probe in place of the keychain lookup. Each
 * RecordingApp starts with its own fresh database, but the keychain is shared, so the fixture
 * clears its entries around each case.
 */
#include "commands/setup/setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "db/settings.hpp"
#include "secrets/secrets.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::RecordingApp;

namespace {

// Writes past the commands, so values they might alter or refuse can be planted too. A failed
// ASSERT leaves only this helper; the calling test goes on with the failure recorded.
void put(RecordingApp& app, const char* key, const char* value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value).has_value());
}

// The guard is released on return, so the command a test calls next finds the database free.
void exec(RecordingApp& app, const std::string& sql) {
  auto g = app.db().lock();
  g->exec(sql);
}

// Keychain entries this suite touches, removed before and after each case.
const char* const kEntries[] = {"ebay_cert_id", "ebay_refresh_token", "sendcloud_secret_key"};

class SetupStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Runs against an empty keychain as well, so deleting an absent entry has to count as success.
  // It returns void because ASSERT_TRUE needs that.
  static void clear() {
    for (const char* e : kEntries) ASSERT_TRUE(secrets::delete_secret(e).has_value());
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed call
  // still hands its error value to the caller.
  Json status() {
    auto a = app.call("setup_status");
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  RecordingApp app;
};

}  // namespace

// Comparing the whole object also catches added or missing fields. Unset values differ by field:
// ebay_account and relay_url are null, while the printers and tax_mode are empty strings.
TEST_F(SetupStatusTest, FreshInstallationIsNotSetUp) {
  EXPECT_EQ(status(), Json::parse(R"({"onboarding_done":false,"onboarding_step":0,"ebay_configured":false,
    "ebay_connected":false,"ebay_account":null,"mock_enabled":false,"printer_item_label":"",
    "printer_packing_list":"","label_printed_once":false,"sendcloud_keys":false,"sendcloud_validated":false,
    "sender_ok":false,"cartons":0,"tax_mode":"","tax_number":false,"relay_url":null})"));
}

TEST(SetupReaders, OnlyTheExactOneIsDoneAndStepsAreSignedDigits) {
  // The same text is stored under both keys and each reader judges it by its own rule. "01" is not
  // done, because only the exact "1" is, yet it parses as step 1. A step that does not parse in
  // full, or does not fit 64 bits like the last row, reads as 0.
  struct Case {
    const char* stored;
    bool done;
    std::int64_t step;
  } cases[] = {
      {"1", true, 1},
      {" 1", false, 0},
      {"01", false, 1},
      {"true", false, 0},
      {"+3", false, 3},
      {"-2", false, -2},
      {"3 ", false, 0},
      {"+-3", false, 0},
      {"-+3", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"drei", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    ASSERT_TRUE(db::settings::write(app.db(), "onboarding_done", c.stored).has_value());
    ASSERT_TRUE(db::settings::write(app.db(), "onboarding_step", c.stored).has_value());
    auto s = app.call("setup_status").value;
    EXPECT_EQ(s["onboarding_done"], c.done) << "'" << c.stored << "'";
    EXPECT_EQ(s["onboarding_step"], c.step) << "'" << c.stored << "'";
  }
}

TEST_F(SetupStatusTest, SetOnboardingStoresBothOrNeitherAndAnswersTheNewStatus) {
  // A negative step is raised to 0 when it is written. The reader does not do this: a stored "-2"
  // is read as -2.
  auto a = app.call("set_onboarding", {{"step", -4}, {"done", false}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["onboarding_step"], 0);
  EXPECT_EQ(db::settings::read(app.db(), "onboarding_step").value(), std::optional<std::string>("0"));
  EXPECT_EQ(db::settings::read(app.db(), "onboarding_done").value(), std::optional<std::string>("0"));

  a = app.call("set_onboarding", {{"step", 9}, {"done", true}});
  EXPECT_EQ(a.value["onboarding_step"], 9);
  EXPECT_EQ(a.value["onboarding_done"], true);

  // Left-out arguments change nothing, so step 9 from the call before is still answered.
  a = app.call("set_onboarding", nlohmann::json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["onboarding_step"], 9);

  // A step given as text is refused, not converted, and the stored 9 survives.
  a = app.call("set_onboarding", {{"step", "2"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(db::settings::read(app.db(), "onboarding_step").value(), std::optional<std::string>("9"));
}

TEST_F(SetupStatusTest, AFailingSecondWriteKeepsTheFirstUnwritten) {
  put(app, "onboarding_step", "2");
  // A trigger refuses the done flag: the step written before it is rolled back too.
  exec(app,
       "CREATE TRIGGER refuse_done BEFORE INSERT ON settings WHEN NEW.key = 'onboarding_done' "
       "BEGIN SELECT RAISE(ABORT, 'nein'); END");
  auto a = app.call("set_onboarding", {{"step", 5}, {"done", true}});
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value;
  // Reading "5" here would mean the step was committed apart from the done flag.
  EXPECT_EQ(db::settings::read(app.db(), "onboarding_step").value(), std::optional<std::string>("2"));
}

TEST_F(SetupStatusTest, EbayAccountAndKeysCountOnlyWhenComplete) {
  // Neither row counts as the account: one belongs to the mock server, the other is inactive. The
  // refresh token alone therefore does not make eBay connected.
  exec(app,
       "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) VALUES "
       "('ebay', 'EBAY_DE', 'Mock-Server', 'mock', 1), ('ebay', 'EBAY_DE', 'alt', 'x', 0)");
  ASSERT_TRUE(secrets::set_secret("ebay_refresh_token", "r").has_value());
  auto s = status();
  EXPECT_TRUE(s["ebay_account"].is_null());
  EXPECT_EQ(s["ebay_connected"], false);

  // With two active accounts the one inserted first is shown. Connected now turns true because an
  // account and the token are both present.
  exec(app,
       "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) VALUES "
       "('ebay', 'EBAY_DE', 'erster', 'x', 1), ('ebay', 'EBAY_DE', 'zweiter', 'x', 1)");
  s = status();
  EXPECT_EQ(s["ebay_account"], "erster");
  EXPECT_EQ(s["ebay_connected"], true);

  put(app, "ebay_client_id", "id");
  put(app, "ebay_ru_name", "ru");
  EXPECT_EQ(status()["ebay_configured"], false) << "certificate missing from the keychain";
  ASSERT_TRUE(secrets::set_secret("ebay_cert_id", "c").has_value());
  EXPECT_EQ(status()["ebay_configured"], true);
  // An emptied setting counts as missing, so the configured flag drops again although the
  // certificate is still in the keychain.
  put(app, "ebay_ru_name", "");
  EXPECT_EQ(status()["ebay_configured"], false);

  put(app, "sendcloud_public_key", "pk");
  EXPECT_EQ(status()["sendcloud_keys"], false);
  ASSERT_TRUE(secrets::set_secret("sendcloud_secret_key", "sk").has_value());
  EXPECT_EQ(status()["sendcloud_keys"], true);
}

TEST_F(SetupStatusTest, EmptySettingsCountAsUnsetAndPrintJobsDecideTheFirstLabel) {
  // Three of the four required sender fields are filled and the city is left empty, which must
  // keep sender_ok false until it is set further down.
  for (const char* k : {"sender_name", "sender_street", "sender_postal_code"}) put(app, k, "x");
  put(app, "sender_city", "");
  put(app, "relay_url", "");
  put(app, "invoice_tax_mode", "");
  put(app, "ebay_use_mock", "1");
  put(app, "invoice_tax_number", "12/345");
  put(app, "sendcloud_validated_at", "2026-12-16 10:00:00");
  // Three sizes, one of them inactive, so cartons must be 2.
  exec(app,
       "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg, active) VALUES "
       "('S', 1, 1, 1, 1, 1), ('M', 2, 2, 2, 2, 1), ('alt', 3, 3, 3, 3, 0)");
  // Pending and failed jobs do not count as a printed label; the flag turns true only once the job
  // with status 'done' is added below.
  exec(app,
       "INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', 1, 'pending'), "
       "('item_label', 2, 'failed')");
  auto s = status();
  EXPECT_EQ(s["sender_ok"], false);
  EXPECT_TRUE(s["relay_url"].is_null());
  EXPECT_EQ(s["tax_mode"], "");
  EXPECT_EQ(s["mock_enabled"], true);
  EXPECT_EQ(s["tax_number"], true);
  EXPECT_EQ(s["sendcloud_validated"], true);
  EXPECT_EQ(s["cartons"], 2);
  EXPECT_EQ(s["label_printed_once"], false);

  put(app, "sender_city", "Köln");
  put(app, "relay_url", "http://127.0.0.1:9/");
  exec(app, "INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', 3, 'done')");
  s = status();
  EXPECT_EQ(s["sender_ok"], true);
  EXPECT_EQ(s["relay_url"], "http://127.0.0.1:9/");
  EXPECT_EQ(s["label_printed_once"], true);
}

TEST_F(SetupStatusTest, OnlyTheDoneCountFailsTheStatus) {
  // The two counts treat a failing query differently: without package_sizes the cartons read as 0,
  // while without print_jobs the whole status fails.
  exec(app, "DROP TABLE package_sizes");
  EXPECT_EQ(status()["cartons"], 0);
  exec(app, "DROP TABLE print_jobs");
  auto a = app.call("setup_status");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value;
}

// Meant for a death test child, since the changed bus address stays set for the rest of the
// process. The outcome travels as an exit code: 0 when the status succeeds and still names the
// account, but all three flags that need the keychain are false.
int refused_keychain_case() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  RecordingApp app;
  for (const char* k : {"ebay_client_id", "ebay_ru_name", "sendcloud_public_key"})
    (void)db::settings::write(app.db(), k, "x");
  {
    auto g = app.db().lock();
    g->exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
        "VALUES ('ebay', 'EBAY_DE', 'laden', 'x')");
  }
  auto a = app.call("setup_status");
  bool absent = a.ok && a.value["ebay_configured"] == false && a.value["ebay_connected"] == false &&
                a.value["sendcloud_keys"] == false && a.value["ebay_account"] == "laden";
  return absent ? 0 : 1;
}

TEST(SetupStatusDeathTest, ARefusedKeychainReadsAsAbsent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(refused_keychain_case()), ::testing::ExitedWithCode(0), "");
}

TEST(SetupStatusKeychain, AskedInOrderOnlyWhenNeededAndWithTheDatabaseFree) {
  RecordingApp app;
  std::vector<std::string> asked;
  // Stands in for the keychain lookup: it records the entry, checks the lock from a second thread
  // and answers that the entry exists. The bounded wait turns a lock that is still held into a
  // reported failure.
  auto probe = [&](std::string_view entry) {
    asked.emplace_back(entry);
    // A keychain prompt may take minutes: the database must be free meanwhile.
    auto other = std::async(std::launch::async, [&] { auto g = app.db().lock(); });
    EXPECT_EQ(other.wait_for(testing_support::kHangBound), std::future_status::ready) << "Db lock still held";
    other.wait();
    return true;
  };
  // Without client settings, public key or account no keychain answer could turn a flag true, so
  // the probe must not be called.
  ASSERT_TRUE(commands::setup::status(app.db(), probe).has_value());
  EXPECT_TRUE(asked.empty()) << "nothing set up, nothing asked";

  for (const char* k : {"ebay_client_id", "ebay_ru_name", "sendcloud_public_key"})
    ASSERT_TRUE(db::settings::write(app.db(), k, "x").has_value());
  {
    auto g = app.db().lock();
    g->exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
        "VALUES ('ebay', 'EBAY_DE', 'laden', 'x')");
  }
  auto s = commands::setup::status(app.db(), probe);
  ASSERT_TRUE(s.has_value());
  // Comparing the whole list fixes the order and also that each entry is asked for just once.
  EXPECT_EQ(asked, (std::vector<std::string>{"ebay_cert_id", "ebay_refresh_token", "sendcloud_secret_key"}));
  EXPECT_TRUE(s->ebay_configured && s->ebay_connected && s->sendcloud_keys);
}
