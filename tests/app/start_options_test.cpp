/*
 * Checks what parse_start_options makes of the command line: the defaults, the two options that
 * replace a service address, and the errors for refused values. The tests pass their arguments
 * through the parse helper and look at the resulting StartOptions or at the error text, which has
 * to name the option at fault.
 */
#include "app/start_options.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "config/endpoints.hpp"

namespace parvello::app {
namespace {

// Lets a test write its arguments as a braced list.
std::expected<StartOptions, std::string> parse(std::vector<std::string_view> args) { return parse_start_options(args); }

TEST(StartOptions, WithoutOptionsTheBuiltInSendcloudAddressIsUsed) {
  auto o = parse({});
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->automation);
  EXPECT_EQ(o->endpoints.sendcloud_base, config::kSendcloudApiBase);
  EXPECT_EQ(o->endpoints.sendcloud_timeout, std::chrono::seconds(90));
  // Written out as a literal, so a changed constant is noticed here even though the comparison
  // with config::kSendcloudApiBase still holds.
  EXPECT_EQ(default_endpoints().sendcloud_base, "https://panel.sendcloud.sc/api/v3");
}

TEST(StartOptions, ALoopbackSendcloudBaseIsTakenWithoutTrailingSlash) {
  // The unknown option --unbekannt must not make parsing fail.
  auto o = parse({"--automation", "--sendcloud-base=http://127.0.0.1:4711/api/v3/", "--unbekannt"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->automation);
  EXPECT_EQ(o->endpoints.sendcloud_base, "http://127.0.0.1:4711/api/v3");
  EXPECT_TRUE(parse({"--sendcloud-base=https://localhost:8443/api/v3"}));
}

TEST(StartOptions, AnyOtherSendcloudBaseIsRefusedAtStart) {
  // A host that merely begins like the real one, a private address, another scheme, an empty
  // value, a missing scheme and an option without "=".
  for (std::string_view bad : {"--sendcloud-base=https://panel.sendcloud.sc.evil.example/api/v3",
                               "--sendcloud-base=http://10.0.0.1/api/v3", "--sendcloud-base=ftp://127.0.0.1/x",
                               "--sendcloud-base=", "--sendcloud-base=127.0.0.1:80", "--sendcloud-base"}) {
    auto o = parse({bad});
    ASSERT_FALSE(o) << bad;
    EXPECT_NE(o.error().find("--sendcloud-base"), std::string::npos) << o.error();
  }
}

TEST(StartOptions, TheUpdateFeedIsReplacedOnlyByALoopbackBase) {
  auto none = parse({"--automation"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->endpoints.update_feed);
  auto fake = parse({"--update-feed=http://127.0.0.1:4712/"});
  ASSERT_TRUE(fake) << fake.error();
  // The slash that ends the base is not doubled, and the parts in braces stay unfilled.
  EXPECT_EQ(fake->endpoints.update_feed, "http://127.0.0.1:4712/updates/{{target}}/{{arch}}/{{current_version}}");
  for (std::string_view bad :
       {"--update-feed=https://relay.parvello.app", "--update-feed=http://192.168.1.2:80", "--update-feed="}) {
    auto o = parse({bad});
    ASSERT_FALSE(o) << bad;
    EXPECT_NE(o.error().find("--update-feed"), std::string::npos) << o.error();
  }
}

}  // namespace
}  // namespace parvello::app
