// The shell's built-ins in the real window: the version, the grant list, and the
// updater against a loopback feed. The program runs as a copy, so no install can ever
// replace the build's own binary; the world points every other address at its fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e/window_suite.hpp"
#include "fakes/fake_update_feed.hpp"

namespace {

using nlohmann::json;
using parvello::testing_support::FakeUpdateFeed;
using parvello::testing_support::MinisignKey;

// Setup copies the binary, builds a fake feed and a throwaway key, and starts one window on the
// copy with its update address pointing at that feed. The tests share this static state: they send
// shell commands through the page, then compare the answers with what the feed served and logged
// and with the copy on disk.
class UpdaterWindow : public parvello::e2e::WindowSuite<UpdaterWindow> {
 protected:
  static void SetUpTestSuite() {
    feed_ = std::make_unique<FakeUpdateFeed>();
    throwaway_ = std::make_unique<MinisignKey>();
    std::filesystem::copy_file(PARVELLO_BINARY, copy_path(), std::filesystem::copy_options::overwrite_existing);
    // The feed must exist by now, since the callback reads its address. Only an existing option is
    // rewritten; none is added.
    start(copy_path(), [](parvello::e2e::AppWorld& world) {
      for (auto& arg : world.start_args)
        if (arg.starts_with("--update-feed=")) arg = "--update-feed=" + feed_->base_url();
    });
  }
  static void TearDownTestSuite() {
    // This function hides the base's, so it calls it explicitly, before the copy and the feed go
    // away.
    WindowSuite::TearDownTestSuite();
    std::error_code ec;
    std::filesystem::remove(copy_path(), ec);
    feed_.reset();
    throwaway_.reset();
  }
  // The process id keeps parallel runs apart, while every call within one run names the same file.
  static std::string copy_path() {
    return (std::filesystem::temp_directory_path() / ("parvello-updater-window-" + std::to_string(::getpid())))
        .string();
  }

  static inline std::unique_ptr<FakeUpdateFeed> feed_;
  static inline std::unique_ptr<MinisignKey> throwaway_;
};

TEST_F(UpdaterWindow, VersionIsAnsweredAndOnlyGrantedBuiltinsRun) {
  auto v = call("app.version", json::object());
  ASSERT_EQ(v["ok"], true) << v.dump();
  EXPECT_EQ(v["value"], "0.1.7");
  auto refused = call("updater.install", json::object());
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Shell-Befehl „updater.install“ ist für dieses Fenster nicht freigegeben");
  EXPECT_EQ(call("process.exit", json::object())["ok"], false);
}

TEST_F(UpdaterWindow, TheLoopbackOfferIsShownAndAThrowawaySignatureRefused) {
  const auto staged = home_->path() / "neu";
  // Same bytes as the served payload, so the signature matches the download and only its key is
  // foreign. The temporary stream closes here, before signing reads the file.
  std::ofstream(staged) << "#!/bin/sh\necho neu\n";
  feed_->serve("p", "#!/bin/sh\necho neu\n");
  feed_->script_feed(200, json{{"version", "0.1.8"},
                               {"pub_date", "2026-12-20T10:00:00Z"},
                               {"notes", "Neu"},
                               {"url", feed_->file_url("p")},
                               {"signature", throwaway_->sign(staged.string(), "version:0.1.8")}}
                              .dump());
  auto check = call("updater.check", {{"timeoutMs", 5000}});
  ASSERT_EQ(check["ok"], true) << check.dump();
  EXPECT_EQ(check["value"], json({{"version", "0.1.8"}, {"date", "2026-12-20T10:00:00Z"}, {"body", "Neu"}}));
  // The path ends in the running version, and front() is the first request the feed logged.
  EXPECT_EQ(feed_->requests().front(), "GET /updates/linux/x86_64/0.1.7");

  // The payload has 19 bytes, so a replaced binary would show in the size.
  const auto before = std::filesystem::file_size(copy_path());
  auto install = call("updater.download_and_install", {{"version", "0.1.8"}});
  EXPECT_EQ(install["ok"], false);
  EXPECT_EQ(install["error"], "Update-Signatur stammt nicht vom Hersteller-Schlüssel.") << install.dump();
  EXPECT_EQ(std::filesystem::file_size(copy_path()), before) << "the running program stays";
}
}  // namespace
