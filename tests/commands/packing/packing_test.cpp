/*
 * Tests the slug text rule and the open_url and open_pdf commands. Commands run by name through a
 * RecordingApp, whose opener_ keeps what was to be opened as "url:" or "path:" entries. A test can
 * therefore compare both the returned error and what reached the opener. Accepted inputs must
 * appear there in call order, and a refused one must leave no entry.
 */
#include "commands/packing/packing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

using parvello::commands::packing::slug;
using parvello::testing_support::RecordingApp;
using parvello::testing_support::TempDir;

namespace {

TEST(Slug, WritesGermanLettersOutAndCountsOtherCharactersNotBytes) {
  struct Case {
    // Each separator keeps its own dash, so "a  b" gives "a--b", while dashes at either end are
    // cut. The three-byte "€" in "€uro" becomes one leading dash, which is then trimmed.
    std::string in, out;
  } cases[] = {
      {"Verkäufe 14.12.2026", "verkaeufe-14-12-2026"},
      {"Alle Sessions", "alle-sessions"},
      {"--Max_Power--", "max-power"},
      {"ÄÖÜ", "aeoeue"},
      {"Straße", "strasse"},
      {"GROẞ", "gross"},
      {"Öl-Gemälde für Jürgen", "oel-gemaelde-fuer-juergen"},
      {"Café", "caf"},  // other letters: one character, one dash, trimmed at the end
      {"Crème brûlée", "cr-me-br-l-e"},
      {"a  b", "a--b"},
      {"Zed", "zed"},
      {"€uro", "uro"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.in), c.out) << c.in;
}

struct Opening : ::testing::Test {
  RecordingApp app;
  // Expects the command to be known and to fail, then returns its error text. A value that is not
  // a string comes back as "", so the caller's comparison fails instead of get throwing.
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
  // Upper case, a leading blank and a single slash each break the prefix match, so the link is not
  // trimmed or normalised before the check.
  for (const char* bad : {"HTTPS://www.ebay.de", "mailto:a@b.de", "file:///etc/passwd", "javascript:alert(1)", "",
                          " https://x.de", "https:/x.de"})
    EXPECT_EQ(error_of("open_url", {{"url", bad}}), "Nur http(s)-Links können geöffnet werden.") << bad;
  EXPECT_EQ(app.opener_.opened, (std::vector<std::string>{"url:https://www.ebay.de/itm/1", "url:http://"}));
}

TEST_F(Opening, OnlyThePdfsOfTheAppsOwnFoldersOpen) {
  namespace fs = std::filesystem;
  TempDir outside_dir;
  // Must be set before the lines below dereference it.
  app.downloads_ = outside_dir.path() / "Downloads";
  for (const char* folder : {"belege", "packlisten", "labels", "exports"})
    fs::create_directories(app.data_dir() / folder);
  fs::create_directories(*app.downloads_);
  const auto data = app.data_dir();
  const auto list = data / "packlisten" / "liste.pdf";
  const auto foreign = outside_dir.path() / "fremd.pdf";
  // The files in places that must be refused carry a PDF header too, so only their location can be
  // the cause.
  for (const auto& f : {list, data / "belege" / "RE-2026-00001.pdf", data / "labels" / "label_7.PDF",
                        data / "exports" / "alt.pdf", data / "lose.pdf", *app.downloads_ / "rechnung.pdf", foreign})
    std::ofstream(f) << "%PDF-1.5\n";
  std::ofstream(*app.downloads_ / "rechnung.sh") << "#!/bin/sh\n";
  // Folder and extension are right here; only the content shows that it is a script.
  std::ofstream(data / "belege" / "getarnt.pdf") << "#!/bin/sh\nrm -rf ~\n";
  std::ofstream(data / "labels" / "label_8.zpl") << "^XA^XZ";
  fs::create_symlink(foreign, data / "belege" / "link-nach-aussen.pdf");
  fs::create_symlink(list, outside_dir.path() / "link-nach-innen.pdf");

  const std::string d = data.string();
  const std::string not_ours = "Datei ist kein Beleg, keine Packliste und kein Label der App";
  // The reasons also fix the order of the checks. "-d drucker" fails as not absolute rather than
  // as missing, the packlisten folder as not regular rather than as no PDF, and rechnung.sh by its
  // extension before its folder matters.
  struct Case {
    std::string path;
    std::string reason;  // empty: opened
  } cases[] = {
      {list.string(), ""},
      {d + "/belege/RE-2026-00001.pdf", ""},
      {d + "/labels/label_7.PDF", ""},
      {d + "/packlisten/../packlisten/liste.pdf", ""},
      // A link from outside to a file of the app names that file.
      {(outside_dir.path() / "link-nach-innen.pdf").string(), ""},
      {(*app.downloads_ / "rechnung.sh").string(), "keine PDF-Datei"},
      {(*app.downloads_ / "rechnung.pdf").string(), not_ours},
      {d + "/exports/alt.pdf", not_ours},
      {d + "/lose.pdf", not_ours},
      {d + "/parvello.db", "keine PDF-Datei"},
      {d + "/labels/label_8.zpl", "keine PDF-Datei"},
      {d + "/belege/getarnt.pdf", "Datei ist kein PDF"},
      {foreign.string(), not_ours},
      {d + "/belege/link-nach-aussen.pdf", not_ours},
      {d + "/../" + fs::relative(foreign, data.parent_path()).string(), not_ours},
      {"/etc/hostname", "keine PDF-Datei"},
      {"/proc/self/environ", "keine PDF-Datei"},
      {d + "/belege/fehlt.pdf", "Datei nicht gefunden"},
      {d + "/packlisten", "keine reguläre Datei"},
      {"packlisten/liste.pdf", "kein absoluter Pfad"},
      {"-d drucker", "kein absoluter Pfad"},
      {"", "kein absoluter Pfad"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Only accepted paths reach canonical, which throws on a missing file. The ".." spelling and
    // the inward link both resolve to liste.pdf, so that entry is expected three times.
    if (c.reason.empty()) {
      EXPECT_TRUE(app.call("open_pdf", {{"path", c.path}}).ok);
      expected_opened.push_back("path:" + fs::canonical(c.path).string());
    } else {
      EXPECT_EQ(error_of("open_pdf", {{"path", c.path}}),
                "PDF konnte nicht geöffnet werden (" + c.reason + "): " + c.path);
    }
  }
  // The resolved file is what the viewer gets.
  EXPECT_EQ(app.opener_.opened, expected_opened);
}

}  // namespace
