#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.hpp>
#include <regex>

#include "commands/scan/scan.hpp"
#include "fakes/fake_relay.hpp"
#include "sync/phone_scans.hpp"
#include "sync/relay_test_helpers.hpp"
#include "sync/remote_sign_in.hpp"
#include "util/qr_svg.hpp"

using namespace parvello;
using namespace parvello::testing_support;

namespace {

class RelaySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_relay_secrets();
    set_setting(app, "relay_url", relay.base_url());
    ASSERT_TRUE(secrets::set_secret("relay_admin_token", "admin-token-0123456789"));
  }
  void TearDown() override { clear_relay_secrets(); }

  RecordingApp app;
  FakeRelay relay;
};

}  // namespace

TEST_F(RelaySessions, ScanSessionStartReturnsLinkQrAndTokenPrefix) {
  auto a = app.call("scan_session_start");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["url"], "https://relay.example/scan?s=KEY123");
  EXPECT_EQ(a.value["token_prefix"], "scan");
  EXPECT_EQ(a.value["valid_hours"], 8);
  EXPECT_TRUE(a.value["svg"].get<std::string>().starts_with("<svg"));
  auto req = relay.requests_to("POST /scan/session").at(0);
  EXPECT_EQ(req.authorization, "Bearer admin-token-0123456789");
  EXPECT_TRUE(req.body.empty());
}

TEST_F(RelaySessions, ScanSessionValidityAndTokenPrefixRules) {
  struct Case {
    std::string body;
    double hours;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {R"({"token":"ab","url":"u"})", 12, "ab"},
      {R"({"token":"abcdef","url":"u","gueltig_stunden":0})", 12, "abcd"},
      {R"({"token":"abcdef","url":"u","gueltig_stunden":-3})", 12, "abcd"},
      {R"({"token":"abcdef","url":"u","gueltig_stunden":0.5})", 0.5, "abcd"},
      {R"({"token":"äöüßx","url":"u"})", 12, "äöüß"},
  };
  for (const auto& c : cases) {
    relay.script("POST /scan/session", {200, c.body});
    auto a = app.call("scan_session_start");
    ASSERT_TRUE(a.ok) << c.body << a.value.dump();
    EXPECT_EQ(a.value["valid_hours"].get<double>(), c.hours) << c.body;
    EXPECT_EQ(a.value["token_prefix"], c.prefix) << c.body;
  }
}

TEST_F(RelaySessions, ScanSessionStartFailures) {
  struct Case {
    FakeRelay::Answer answer;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {{404, ""}, "Der Relay kennt den Handy-Scan noch nicht — Relay-Server aktualisieren."},
      {{403, ""}, "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen."},
      {{502, ""}, "Relay antwortet mit HTTP 502 Serverfehler"},
      {{200, R"({"url":"u"})"}, "Relay-Antwort unlesbar: "},
      {{200, R"({"token":"t"})"}, "Relay-Antwort unlesbar: "},
      {{200, "<html>"}, "Relay-Antwort unlesbar: "},
  };
  for (const auto& c : cases) {
    relay.script("POST /scan/session", c.answer);
    auto a = app.call("scan_session_start");
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with(c.expected_start)) << a.value.dump();
  }
  clear_relay_secrets();
  auto none = app.call("scan_session_start");
  EXPECT_EQ(none.value,
            "Handy-Scan läuft über den Parvello-Server, und diese Installation ist dort noch nicht registriert. Die "
            "App registriert sich beim Start von selbst: Internetverbindung prüfen und die App neu starten. Den "
            "Stand zeigt Einstellungen → eBay → Abgleich & Push.");
}

TEST_F(RelaySessions, ScanSessionStopSendsTheKeyOrNothing) {
  auto stop = [&](const std::string& url) {
    auto a = app.call("scan_session_stop", {{"url", url}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, nullptr);
  };
  stop("https://relay.example/scan?x=1");
  EXPECT_TRUE(relay.requests_to("DELETE /scan/session").empty());
  stop("https://relay.example/scan?s=KEY&other=1");
  stop("https://relay.example/p?s=AB&s=CD");
  auto reqs = relay.requests_to("DELETE /scan/session");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/scan/session?s=KEY%26other%3D1");
  EXPECT_EQ(reqs[0].authorization, "Bearer admin-token-0123456789");
  EXPECT_EQ(reqs[1].target, "/scan/session?s=AB%26");

  relay.script("DELETE /scan/session", {404, ""});
  stop("https://relay.example/scan?s=GONE");  // ended already: as good as ended
  clear_relay_secrets();
  const auto before = relay.requests().size();
  stop("https://relay.example/scan?s=KEY");
  EXPECT_EQ(relay.requests().size(), before);
}

TEST_F(RelaySessions, AFailedStopIsSaidTriedAgainAndTheScansStopAtOnce) {
  auto started = app.call("scan_session_start");
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_TRUE(app.phone_scans().any_open(std::chrono::system_clock::now()));
  // Valid 8 h: over after that.
  EXPECT_FALSE(app.phone_scans().any_open(std::chrono::system_clock::now() + std::chrono::hours(8)));

  relay.script("DELETE /scan/session", {503, ""});
  auto stopped = app.call("scan_session_stop", {{"url", started.value["url"]}});
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.value,
            "Die Handy-Sitzung konnte am Relay nicht beendet werden (Relay antwortet mit HTTP 503 Serverfehler) — "
            "die App versucht es weiter. Scans von Handys nimmt sie schon nicht mehr an.");
  EXPECT_FALSE(app.phone_scans().any_open(std::chrono::system_clock::now()));
  relay.script("DELETE /scan/session", {204, ""});
  EXPECT_TRUE(relay.wait_for_requests("DELETE /scan/session", 2))
      << "the end is tried again by itself";
}

TEST(ScanSessionKey, IsTheTextBetweenTheFirstAndTheNextSEquals) {
  using parvello::commands::scan::session_key;
  EXPECT_EQ(session_key("https://r/scan?s=KEY"), "KEY");
  EXPECT_EQ(session_key("https://r/scan?s=A&s=B"), "A&");
  EXPECT_EQ(session_key("https://r/scan?s="), "");
  EXPECT_FALSE(session_key("https://r/scan"));
}

TEST_F(RelaySessions, AuthLinkCarriesTheStateAndOpensASignIn) {
  (void)sync::push::remote_sign_in().take(std::chrono::system_clock::now(), std::nullopt);
  auto a = app.call("ebay_auth_link");
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string url = a.value["url"];
  EXPECT_TRUE(url.ends_with("&state=state-4711abcd")) << url;
  EXPECT_NE(url.find("auth.sandbox.ebay.com"), std::string::npos) << url;
  EXPECT_EQ(a.value["valid_minutes"], 10);
  EXPECT_TRUE(sync::push::remote_sign_in().pending(std::chrono::system_clock::now() + std::chrono::minutes(9)));
  EXPECT_FALSE(sync::push::remote_sign_in().pending(std::chrono::system_clock::now() + std::chrono::minutes(11)));
  EXPECT_EQ(relay.requests_to("POST /auth/session").at(0).authorization, "Bearer admin-token-0123456789");
  // The link keeps its state: a code with another state does not take it.
  using V = sync::push::RemoteSignIn::Verdict;
  EXPECT_EQ(sync::push::remote_sign_in().take(std::chrono::system_clock::now(), "state-fremd"), V::ForeignState);
  EXPECT_EQ(sync::push::remote_sign_in().take(std::chrono::system_clock::now(), "state-4711abcd"), V::Taken);
}

TEST_F(RelaySessions, AuthLinkValidityAndFailures) {
  relay.script("POST /auth/session", {200, R"({"state":"s","gueltig_minuten":0})"});
  EXPECT_EQ(app.call("ebay_auth_link").value["valid_minutes"], 60);
  relay.script("POST /auth/session", {200, R"({"state":"s"})"});
  EXPECT_EQ(app.call("ebay_auth_link").value["valid_minutes"], 60);
  (void)sync::push::remote_sign_in().take(std::chrono::system_clock::now(), std::nullopt);
  // The largest validity the relay may send is held at one day instead of overflowing the
  // clock (the link would count as expired at once).
  relay.script("POST /auth/session", {200, R"({"state":"s","gueltig_minuten":4294967295})"});
  EXPECT_EQ(app.call("ebay_auth_link").value["valid_minutes"], 1440);
  EXPECT_TRUE(sync::push::remote_sign_in().pending(std::chrono::system_clock::now() + std::chrono::hours(23)));
  EXPECT_FALSE(sync::push::remote_sign_in().pending(std::chrono::system_clock::now() + std::chrono::hours(25)));
  (void)sync::push::remote_sign_in().take(std::chrono::system_clock::now(), std::nullopt);

  struct Case {
    FakeRelay::Answer answer;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {{403, ""}, "Relay antwortet mit HTTP 403 Zugriff verweigert"},
      {{404, ""}, "Der Relay kennt die Anmeldung auf einem anderen Gerät noch nicht — Relay-Server aktualisieren."},
      {{200, R"({"gueltig_minuten":5})"}, "Relay-Antwort unlesbar: "},
      {{200, R"({"state":"s","gueltig_minuten":-1})"}, "Relay-Antwort unlesbar: "},
  };
  for (const auto& c : cases) {
    relay.script("POST /auth/session", c.answer);
    auto a = app.call("ebay_auth_link");
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with(c.expected_start)) << a.value.dump();
  }
  EXPECT_FALSE(sync::push::remote_sign_in().pending(std::chrono::system_clock::now()));
  clear_relay_secrets();
  EXPECT_EQ(app.call("ebay_auth_link").value,
            "Die Anmeldung auf einem anderen Gerät braucht die Verbindung zum Parvello-Server.");
}

TEST(QrSvg, DrawsTheCodeFromRectanglesWithAQuietZone) {
  const std::string text = "https://relay.example/scan?s=<script>alert(1)</script>";
  auto svg = util::qr_svg(text);
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->find("script"), std::string::npos);
  // Nothing but the root element and rectangles.
  const std::string stripped = std::regex_replace(*svg, std::regex("<rect [^>]*/>"), "");
  EXPECT_TRUE(std::regex_match(stripped, std::regex("<svg [^>]*></svg>"))) << stripped.substr(0, 200);

  using qrcodegen::QrCode;
  const QrCode qr =
      QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()), QrCode::Ecc::MEDIUM, 1, 40, -1, false);
  const int modules = qr.getSize() + 8;
  const int px = (220 + modules - 1) / modules;
  ASSERT_GE(modules * px, 220);
  ASSERT_LT(modules * (px - 1), 220);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*svg, m, std::regex(R"re(width="(\d+)")re")));
  EXPECT_EQ(std::stoi(m[1]), modules * px);

  // Paint the dark rectangles back into a module grid: it must be the code, quiet zone empty.
  std::vector<std::vector<bool>> dark(modules, std::vector<bool>(modules, false));
  std::regex rect(R"re(<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" fill="#0b0d10"/>)re");
  for (auto it = std::sregex_iterator(svg->begin(), svg->end(), rect); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]), h = std::stoi((*it)[4]);
    ASSERT_EQ(x % px, 0);
    ASSERT_EQ(h, px);
    for (int i = x / px; i < (x + w) / px; ++i) dark[y / px][i] = true;
  }
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x) {
      const bool inside = x >= 4 && y >= 4 && x < modules - 4 && y < modules - 4;
      EXPECT_EQ(dark[y][x], inside && qr.getModule(x - 4, y - 4)) << x << "," << y;
    }
  EXPECT_NE(svg->find(R"(fill="#ffffff")"), std::string::npos);
}

TEST(QrSvg, TextTooLongForAnyCodeIsAnError) {
  auto svg = util::qr_svg(std::string(5000, 'x'));
  ASSERT_FALSE(svg);
  EXPECT_TRUE(svg.error().text().starts_with("QR-Code: "));
}
