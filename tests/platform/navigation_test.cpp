/*
 * Checks how a link's address alone decides whether it stays in the window, opens outside or is
 * refused.
 */
#include "platform/navigation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parvello::platform::navigation::decide;
using parvello::platform::navigation::Decision;

TEST(Navigation, OnlyTheAppPageStaysAndOnlyWebMailAndPhoneLinksGoOutside) {
  // The scheme counts in either case, as HTTPS shows. The app's own scheme is not enough to stay,
  // since the host evil is refused, and a web address without a host is refused as well. What no
  // rule names, such as smb or an empty text, is refused.
  const std::vector<std::pair<std::string, Decision>> cases{
      {"parvello://app/index.html", Decision::Stay},
      {"parvello://app/index.html#/packen", Decision::Stay},
      {"https://www.ebay.de/sh/ord", Decision::OpenOutside},
      {"HTTPS://www.ebay.de/", Decision::OpenOutside},
      {"http://example.org/", Decision::OpenOutside},
      {"mailto:kunde@example.org", Decision::OpenOutside},
      {"tel:+4930123456", Decision::OpenOutside},
      {"https://", Decision::Refuse},
      {"file:///etc/passwd", Decision::Refuse},
      {"javascript:alert(1)", Decision::Refuse},
      {"data:text/html,<p>x</p>", Decision::Refuse},
      {"about:blank", Decision::Refuse},
      {"parvello://evil/index.html", Decision::Refuse},
      {"smb://nas/freigabe", Decision::Refuse},
      {"", Decision::Refuse},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(decide(uri), expected) << uri;
}

}  // namespace
