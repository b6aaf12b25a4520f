// The real application started against the fake Sendcloud: the page saves the keys
// and runs the connection test; the secret never lands in settings, log or answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/window_suite.hpp"
#include "net/http_client.hpp"
#include "secrets/secrets.hpp"

namespace {

using nlohmann::json;

// Has to be a string that turns up nowhere else, since the test searches whole files for it.
constexpr const char* kSecret = "sk-e2e-GEHEIM-4711";

class SendcloudWindow : public parvello::e2e::WindowSuite<SendcloudWindow> {
 protected:
  // The keyring is not part of the data folder, so a secret left by an earlier run is deleted
  // before the start. The fake is told which pair of keys to expect.
  static void SetUpTestSuite() {
    (void)parvello::secrets::delete_secret("sendcloud_secret_key");
    start(PARVELLO_BINARY, [](parvello::e2e::AppWorld& w) { w.sendcloud().expect_keys("pk-e2e", kSecret); });
  }
  // Hides the base's method of the same name and so has to call it; the secret is deleted last.
  static void TearDownTestSuite() {
    WindowSuite::TearDownTestSuite();
    (void)parvello::secrets::delete_secret("sendcloud_secret_key");
  }
};

// Binary, so the database's bytes are searched as they are; a file that cannot be opened gives an
// empty string.
std::string whole_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SendcloudWindow, KeysSavedThroughThePageAreTestedAtTheFakeAndTheSecretStaysInTheKeyring) {
  auto saved = call("sendcloud_save_keys", {{"publicKey", "pk-e2e"}, {"secretKey", kSecret}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  // The answer only says that a secret is stored, and validated_at stays null until the connection
  // test has run.
  EXPECT_EQ(saved["value"], json::parse(R"({"public_key":"pk-e2e","secret_stored":true,"validated_at":null})"));

  auto tested = call("sendcloud_validate", json::object());
  ASSERT_EQ(tested["ok"], true) << tested.dump();
  EXPECT_TRUE(tested["value"]["validated_at"].is_string()) << tested.dump();

  auto log = world_->sendcloud().requests();
  // Exactly one request: saving the keys sends nothing, so this entry is the connection test.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/v3/shipping-options");
  EXPECT_EQ(log[0].header("authorization"), "Basic " + parvello::net::base64(std::string("pk-e2e:") + kSecret));

  auto status = call("sendcloud_get_status", json::object());
  for (const auto& answer : {saved, tested, status}) EXPECT_EQ(answer.dump().find(kSecret), std::string::npos);

  // Database (with its journal) and log files: nothing under the data folder holds the secret.
  ASSERT_TRUE(std::filesystem::exists(world_->data_dir() / "logs" / "app.log"));
  // Runs before the suite is torn down, so journal files that exist only while the application is
  // open are searched too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world_->data_dir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(whole_file(entry.path()).find(kSecret), std::string::npos) << entry.path();
  }
}

}  // namespace
