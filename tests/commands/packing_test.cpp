#include <gtest/gtest.h>

#include <fstream>

#include "commands/packing.hpp"
#include "support/test_support.hpp"

using parvello::commands::packing::slug;
using parvello::testing_support::RecordingApp;

namespace {

TEST(Slug, CountsCharactersNotBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Verkäufe 14.12.2026", "verk-ufe-14-12-2026"},  // "ä" is one character, one dash
      {"Alle Sessions", "alle-sessions"},
      {"--Max_Power--", "max-power"},
      {"ÄÖÜ", ""},
      {"Straße", "stra-e"},
      {"a  b", "a--b"},
      {"Zed", "zed"},
      {"€uro", "uro"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.in), c.out) << c.in;
}

struct Opening : ::testing::Test {
  RecordingApp app;
  std::string error_of(const std::string& name, const nlohmann::json& args) {
    auto a = app.call(name, args);
    EXPECT_TRUE(a.handled);
    EXPECT_FALSE(a.ok) << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : "";
  }
};

TEST_F(Opening, OnlyLowerCaseHttpLinksAreHandedToTheBrowser) {
  for (const char* ok : {"https://www.ebay.de/itm/1", "http://"}) {
    auto a = app.call("open_url", {{"url", ok}});
    EXPECT_TRUE(a.ok) << ok;
  }
  for (const char* bad : {"HTTPS://www.ebay.de", "mailto:a@b.de", "file:///etc/passwd", "javascript:alert(1)", "",
                          " https://x.de", "https:/x.de"})
    EXPECT_EQ(error_of("open_url", {{"url", bad}}), "Nur http(s)-Links können geöffnet werden.") << bad;
  EXPECT_EQ(app.opener_.opened, (std::vector<std::string>{"url:https://www.ebay.de/itm/1", "url:http://"}));
}

TEST_F(Opening, PdfMustBeAnExistingRegularFileGivenByAbsolutePath) {
  const auto file = app.data_dir() / "liste.pdf";
  std::ofstream(file) << "%PDF-1.5\n";
  EXPECT_TRUE(app.call("open_pdf", {{"path", file.string()}}).ok);

  const std::string folder = app.data_dir().string();
  const std::string missing = (app.data_dir() / "fehlt.pdf").string();
  EXPECT_EQ(error_of("open_pdf", {{"path", missing}}),
            "PDF konnte nicht geöffnet werden (Datei nicht gefunden): " + missing);
  EXPECT_EQ(error_of("open_pdf", {{"path", folder}}),
            "PDF konnte nicht geöffnet werden (keine reguläre Datei): " + folder);
  EXPECT_EQ(error_of("open_pdf", {{"path", "liste.pdf"}}),
            "PDF konnte nicht geöffnet werden (kein absoluter Pfad): liste.pdf");
  EXPECT_EQ(error_of("open_pdf", {{"path", "-d drucker"}}),
            "PDF konnte nicht geöffnet werden (kein absoluter Pfad): -d drucker");
  EXPECT_EQ(app.opener_.opened, std::vector<std::string>{"path:" + file.string()});
}

}  // namespace
