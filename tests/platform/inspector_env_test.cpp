/*
 * Sets WebKit's inspector variables in this process, calls remove_inspector_variables and compares
 * both the returned names and the environment left behind. Only an automation start with a
 * loopback server address keeps one variable.
 */
#include "platform/inspector_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace parvello::platform::inspector_env {
namespace {

struct Case {
  bool automation;
  const char* server;
  std::vector<std::string> removed;
};

TEST(InspectorEnv, AReleaseBuildDropsEveryInspectorVariableButTheDriversLoopbackServer) {
  // The removed names are compared as an ordered list: the server first, then the HTTP server,
  // then the pipe.
  const Case cases[] = {
      {false, "127.0.0.1:9222", {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}},
      {false, "0.0.0.0:9222", {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}},
      // WebKit's WebDriver reaches an --automation start through a loopback inspector server.
      {true, "127.0.0.1:9222", {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}},
      {true, "192.168.1.5:9222", {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    ::setenv("WEBKIT_INSPECTOR_SERVER", c.server, 1);
    ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223", 1);
    ::setenv("WEBKIT_INSPECTOR_PIPE", "1", 1);
    EXPECT_EQ(remove_inspector_variables(c.automation), c.removed);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_PIPE"), nullptr);
    // Two removed names mean that the server variable was kept, three that it went too.
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, c.removed.size() == 2);
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  }
  // Nothing is set any more, and a variable that is not set is not reported.
  EXPECT_TRUE(remove_inspector_variables(false).empty());
}

}  // namespace
}  // namespace parvello::platform::inspector_env
