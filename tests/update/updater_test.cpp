/*
 * Tests the update path from end to end: comparing version numbers, checking minisign signatures,
 * asking a feed for an offer, and downloading that offer over the installed file. The tests sign
 * their own files with MinisignKey objects and script the replies of a FakeUpdateFeed. Most call
 * the free functions directly; the Updater tests need a check that found an offer before
 * download_and_install accepts its version. The UpdateInstall fixture gives its tests a folder
 * holding one installed file, against which a refused install is compared. Messages are matched in
 * German, so rewording one means changing it here too.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>

#include "fakes/fake_update_feed.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

using namespace parvello;
using testing_support::FakeUpdateFeed;
using testing_support::MinisignKey;
using testing_support::TempDir;

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A new build of 300 KiB, not text, so any changed byte matters.
std::string build_bytes(char seed) {
  // The factor 131 is odd, so the low byte runs through all 256 values before it repeats. Seed 1
  // starts with 1, 132, 7 (2 * 131 + 1 = 263, less 256).
  std::string b(300 * 1024, '\0');
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) & 0xff);
  return b;
}

// Replaces the base64 line `line` of a .minisig with one whose decoded byte `at` is flipped.
std::string flip_byte(const std::string& minisig, int line, std::size_t at) {
  std::vector<std::string> lines;
  std::stringstream in(minisig);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::string& b64 = lines.at(static_cast<std::size_t>(line));
  // Flipping a low bit of a base64 character changes exactly one decoded byte (here: at * 4 / 3).
  const std::size_t pos = at * 4 / 3;
  // With at = 30, pos is 40, the first character of a group of four, so its six bits lie wholly in
  // byte 30. Writing A, or B where A already stood, keeps the line valid base64 of the same
  // length, so it still parses and fails only at the signature check.
  b64[pos] = b64[pos] == 'A' ? 'B' : 'A';
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

// Parts compare as numbers: 0.1.10 is newer than 0.1.9, although it sorts lower as text. Anything
// but three plain numbers (a prefix, a suffix, a sign, two or four parts, nothing) counts as not
// newer, so a malformed version is not offered.
TEST(UpdateVersion, NumericOrderOfExactlyThreeParts) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"0.1.8", "0.1.7", true},      {"0.1.10", "0.1.9", true}, {"0.2.0", "0.1.99", true},   {"1.0.0", "0.9.9", true},
      {"0.1.7", "0.1.7", false},     {"0.1.6", "0.1.7", false}, {"0.1.9", "0.1.10", false},  {"v0.1.8", "0.1.7", false},
      {"0.1.8-rc1", "0.1.7", false}, {"0.1", "0.1.7", false},   {"0.1.8.1", "0.1.7", false}, {"0.-1.8", "0.1.7", false},
      {"0.1.+8", "0.1.7", false},    {"", "0.1.7", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update::is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

TEST(MinisignSignature, OnlyTheMakersUnchangedSignatureForThisVersionPasses) {
  TempDir dir;
  MinisignKey maker;
  MinisignKey stranger;
  const auto file = dir.path() / "parvello-0.1.8";
  write_all(file, build_bytes(1));
  const std::string ed = maker.sign(file, "version:0.1.8");
  // The third argument picks the legacy form, marked Ed, which signs the file itself, while ED
  // signs its hash. The version stands between other fields here, so verify_file has to find it
  // inside the comment.
  const std::string legacy = maker.sign(file, "timestamp:1 version:0.1.8 file:parvello", true);
  // A genuine signature over the same bytes whose signed comment names 0.1.7. It must be refused
  // for 0.1.8, or an old signed build could be passed off as the new one.
  const std::string older = maker.sign(file, "version:0.1.7");

  struct Case {
    const char* name;
    std::string minisig;
    std::string error_start;  // empty: passes
  } cases[] = {
      {"good ED", ed, ""},
      {"good legacy Ed", legacy, ""},
      {"foreign key", stranger.sign(file, "version:0.1.8"), "Update-Signatur stammt nicht vom Hersteller-Schlüssel."},
      {"changed signature byte", flip_byte(ed, 1, 30), "Update-Signatur ungültig: die Datei"},
      {"changed trusted comment",
       [&] {
         // Swaps 13 characters for 13, so the signature lines stay as they were. A minisig carries
         // a second signature that covers the trusted comment, so this must fail although the file
         // still matches.
         std::string s = ed;
         s.replace(s.find("version:0.1.8"), 13, "version:0.1.9");
         return s;
       }(),
       "Update-Signatur ungültig: der signierte Kommentar"},
      {"other version", older, "Update-Signatur gehört nicht zu Version 0.1.8."},
      {"garbled", "untrusted comment: x\nnicht base64!\ntrusted comment: version:0.1.8\nAAAA\n",
       "Update-Signatur unlesbar."},
      {"empty", "", "Update-Signatur unlesbar."},
  };
  auto key = update::parse_public_key(maker.public_key_base64());
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(maker.public_key_base64().size(), 152u);
  for (const auto& c : cases) {
    auto sig = update::parse_signature(c.minisig);
    // Parsing and verifying both report into this one string, so a row does not have to say which
    // step refuses it. It stays empty only when both succeed.
    std::string error;
    if (!sig)
      error = sig.error();
    else if (auto ok = update::verify_file(*key, *sig, file, "0.1.8"); !ok)
      error = ok.error();
    // Passing rows need their own comparison, because starts_with("") is true for any text and
    // would hide an error.
    if (c.error_start.empty())
      EXPECT_EQ(error, "") << c.name;
    else
      EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
  }

  // A changed byte of the file itself, for both forms.
  auto changed = build_bytes(1);
  // Flips one bit in 307,200 bytes. Both signatures are expected to pass against the untouched
  // file in the table above, so the refusal comes from this byte.
  changed[1000] ^= 1;
  write_all(file, changed);
  for (const auto& minisig : {ed, legacy}) {
    auto ok = update::verify_file(*key, *update::parse_signature(minisig), file, "0.1.8");
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error(), "Update-Signatur ungültig: die Datei ist nicht die signierte.");
  }
}

TEST(UpdateFeed, ChecksAnswerNoneOrANewerOfferAndFailInGerman) {
  FakeUpdateFeed feed;
  // The fields are the endpoint, the system, the architecture and the running version. The last
  // three fill the placeholders of the endpoint, and offers are compared with 0.1.7.
  const update::Feed f{feed.endpoint(), "linux", "x86_64", "0.1.7"};
  EXPECT_EQ(update::feed_url(f), feed.base_url() + "/updates/linux/x86_64/0.1.7");

  auto offer_json = [](const char* version) {
    return Json{{"version", version},
                {"pub_date", "2026-12-20T10:00:00Z"},
                {"notes", "Schneller drucken"},
                {"url", "https://example.invalid/p"},
                {"signature", "sig"}}
        .dump();
  };
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> offered;  // the version offered, when the check succeeds with one
    std::string error_start;             // when it fails
  } cases[] = {
      {"no update", 204, "", std::nullopt, ""},
      {"newer", 200, offer_json("0.1.10"), "0.1.10", ""},
      {"equal", 200, offer_json("0.1.7"), std::nullopt, ""},
      {"older", 200, offer_json("0.1.6"), std::nullopt, ""},
      {"unreadable", 200, "{kein json", std::nullopt, "Update-Feed unlesbar: "},
      {"no signature", 200, R"({"version":"0.1.8","url":"https://x"})", std::nullopt, "Update-Feed unlesbar: "},
      {"server error", 500, "", std::nullopt, "Update-Prüfung fehlgeschlagen (HTTP 500 Serverfehler)"},
      {"redirect is not followed", 302, "", std::nullopt, "Update-Prüfung fehlgeschlagen (HTTP 302 Umgeleitet)"},
  };
  for (const auto& c : cases) {
    feed.script_feed(c.status, c.body);
    auto r = update::check(f, testing_support::kHangBound);
    // A failed check holds no value, so the row ends here; the lines below dereference r.
    if (!c.error_start.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << c.name << ": " << r.error().text();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    // There are two layers: the outer result says whether the check worked, the inner optional
    // whether there is an offer. An equal or older version is a successful check without an offer.
    ASSERT_EQ(r->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*r)->info.version, *c.offered);
      // The whole object is compared, which pins the renaming of pub_date to date and notes to
      // body, and that the address and signature are not part of this JSON.
      EXPECT_EQ(Json((*r)->info),
                Json({{"version", *c.offered}, {"date", "2026-12-20T10:00:00Z"}, {"body", "Schneller drucken"}}));
    }
  }
  // Eight rows must give eight requests; one more would mean that a check asked twice. This has to
  // stand before the slow check below, which adds a request of its own.
  EXPECT_EQ(feed.requests().size(), std::size(cases));
  EXPECT_EQ(feed.requests()[0], "GET /updates/linux/x86_64/0.1.7");

  // The reply takes 1500 ms but the check may wait only 200. A 204 in time would be a success
  // without an offer, so the error can only come from the time limit.
  feed.script_feed(204, "", std::chrono::milliseconds(1500));
  auto slow = update::check(f, std::chrono::milliseconds(200));
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().text().starts_with("Update-Server antwortet nicht.")) << slow.error().text();

  // The error shows linux in place of the placeholder, so the address is filled in first and then
  // judged.
  auto outside =
      update::check({"http://example.invalid/updates/{{target}}", "linux", "x86_64", "0.1.7"}, std::chrono::seconds(1));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().text(), "Update-Adresse abgelehnt (nur https): http://example.invalid/updates/linux");
}

class UpdateInstall : public ::testing::Test {
 protected:
  // Each test starts with an executable old version and a signature for new_bytes. The installed
  // file is read back into old_bytes, which later comparisons use.
  void SetUp() override {
    installed = dir.path() / "parvello";
    write_all(installed, "#!/bin/sh\necho alte Version\n");
    ::chmod(installed.c_str(), 0755);
    old_bytes = read_all(installed);
    // sign works on a file, so the new build is written out for a moment. It must be gone again
    // before a test runs, because expect_untouched allows nothing in the folder but the installed
    // file.
    const auto staged = dir.path() / "staged";
    write_all(staged, new_bytes);
    good_sig = maker.sign(staged, "version:0.1.8");
    std::filesystem::remove(staged);
  }

  // The offer claims 0.1.8 whatever sig was signed for, so a test can pair it with a signature
  // that does not fit. Date and notes are left empty.
  update::Offer offer(const std::string& file, std::string sig) {
    return {{"0.1.8", std::nullopt, std::nullopt}, feed.file_url(file), std::move(sig)};
  }
  // events may be null when a test does not care about progress. A small cap lets the size limit
  // be tested without a huge download.
  Status install(const update::Offer& o, std::vector<Json>* events = nullptr,
                 std::uint64_t cap = update::kMaxDownloadBytes) {
    return update::install(
        o, maker.public_key_base64(), installed,
        [events](const Json& e) {
          if (events) events->push_back(e);
        },
        cap);
  }
  // Nothing but the installed file is left in its folder, byte for byte as before.
  void expect_untouched(const char* what) {
    EXPECT_EQ(read_all(installed), old_bytes) << what;
    std::vector<std::string> names;
    // The iterator lists dot files too, so a left-over .parvello.update- file fails the
    // comparison. With one name expected, the order of the listing does not matter.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"parvello"}) << what;
  }

  TempDir dir;
  FakeUpdateFeed feed;
  MinisignKey maker;
  std::filesystem::path installed;
  std::string old_bytes;
  const std::string new_bytes = build_bytes(7);
  std::string good_sig;
};

TEST_F(UpdateInstall, AVerifiedDownloadReplacesTheFileKeepingItsModeWithProgress) {
  feed.serve("p", new_bytes, FakeUpdateFeed::Delivery::WithLength);
  std::vector<Json> events;
  auto ok = install(offer("p", good_sig), &events);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(read_all(installed), new_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0755 is what SetUp gave the old
  // file; without it the new program could not be started.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The least is Started, one Progress and Finished. The check is fatal because front() and back()
  // need a non-empty list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"content_length", new_bytes.size()}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Skips the first and last event. The chunk sizes may vary from run to run, so only their sum is
  // fixed: 300 * 1024 = 307,200 bytes.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunk_length"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, new_bytes.size());

  // Without a length the start says null.
  write_all(installed, old_bytes);
  feed.serve("chunked", new_bytes, FakeUpdateFeed::Delivery::Chunked);
  // Without this, front() would still be the Started event of the first install.
  events.clear();
  ASSERT_TRUE(install(offer("chunked", good_sig), &events).has_value());
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"content_length", nullptr}}}}));
  EXPECT_EQ(read_all(installed), new_bytes);
}

TEST_F(UpdateInstall, EveryFailureLeavesTheOldFileByteForByte) {
  MinisignKey stranger;
  feed.serve("p", new_bytes);
  feed.serve("cut", new_bytes, FakeUpdateFeed::Delivery::CutOff);
  feed.serve("moved", new_bytes, FakeUpdateFeed::Delivery::Redirect);
  // The length stays the same, so it is the signature that has to notice the change.
  auto tampered = new_bytes;
  tampered[5] ^= 0x20;
  feed.serve("tampered", tampered);
  const auto staged = dir.path() / "staged";
  write_all(staged, new_bytes);
  const std::string foreign = stranger.sign(staged, "version:0.1.8");
  const std::string old_version = maker.sign(staged, "version:0.1.7");
  // Both signatures are made, so the helper file goes before the folder is compared.
  std::filesystem::remove(staged);

  // Each row breaks one thing and keeps the rest good, so the message shows which check refused
  // it. The cap of 1000 is far below the 307,200 bytes served, and "nichts" was not served at all,
  // which gives the 404.
  struct Case {
    const char* name;
    update::Offer offer;
    std::uint64_t cap;
    std::string error_start;
  } cases[] = {
      {"foreign key", offer("p", foreign), update::kMaxDownloadBytes, "Update-Signatur stammt nicht"},
      {"changed file", offer("tampered", good_sig), update::kMaxDownloadBytes, "Update-Signatur ungültig"},
      {"signed for an older version", offer("p", old_version), update::kMaxDownloadBytes,
       "Update-Signatur gehört nicht zu Version 0.1.8."},
      {"garbled signature", offer("p", "kaputt"), update::kMaxDownloadBytes, "Update-Signatur unlesbar."},
      {"cut off", offer("cut", good_sig), update::kMaxDownloadBytes, "Update-Download abgebrochen: "},
      {"redirect", offer("moved", good_sig), update::kMaxDownloadBytes, "Update-Download fehlgeschlagen (HTTP 302"},
      {"missing", offer("nichts", good_sig), update::kMaxDownloadBytes, "Update-Download fehlgeschlagen (HTTP 404"},
      {"too large", offer("p", good_sig), 1000, "Update-Download zu groß."},
      {"outside address",
       {{"0.1.8", {}, {}}, "http://example.invalid/p", good_sig},
       update::kMaxDownloadBytes,
       "Update-Adresse abgelehnt (nur https)"},
  };
  // The rows share one installed file, so the comparison after each one also makes sure that the
  // next starts from the old version.
  for (const auto& c : cases) {
    auto r = install(c.offer, nullptr, c.cap);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << c.name << ": " << r.error().text();
    expect_untouched(c.name);
  }
}

TEST_F(UpdateInstall, TheUpdaterInstallsOnlyItsOwnLastOfferOnce) {
  feed.serve("p", new_bytes);
  // Date and notes are missing from this reply on purpose of brevity: an offer needs just the
  // version, the address and the signature.
  feed.script_feed(200, Json{{"version", "0.1.8"}, {"url", feed.file_url("p")}, {"signature", good_sig}}.dump());
  update::Updater updater({feed.endpoint(), "linux", "x86_64", "0.1.7"}, maker.public_key_base64(), installed);
  auto none = [](const Json&) {};

  // The signature and the address come from the offer, so without an earlier check there is
  // nothing to install.
  auto early = updater.download_and_install("0.1.8", none);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().text(), "Kein Update-Angebot für Version 0.1.8 — bitte zuerst nach Updates suchen.");

  auto found = updater.check(testing_support::kHangBound);
  ASSERT_TRUE(found.has_value() && found->has_value());
  // Asking for a different version is refused but does not use up the offer, as the install of
  // 0.1.8 right after shows.
  EXPECT_FALSE(updater.download_and_install("0.1.9", none).has_value()) << "not the offered version";
  expect_untouched("other version");
  ASSERT_TRUE(updater.download_and_install("0.1.8", none).has_value());
  EXPECT_EQ(read_all(installed), new_bytes);
  EXPECT_FALSE(updater.download_and_install("0.1.8", none).has_value()) << "the offer is used up";

  // A check answered with 204 succeeds but does not bring the used offer back.
  feed.script_feed(204, "");
  ASSERT_TRUE(updater.check(testing_support::kHangBound).has_value());
  EXPECT_FALSE(updater.download_and_install("0.1.8", none).has_value()) << "no offer after a check without one";
}

// A download cut off by the end of the program leaves its file; the next start removes it,
// but never the file of a download that is still running.
TEST_F(UpdateInstall, LeftOverDownloadsGoAtStartButARunningOneStays) {
  // The ending decides: Ab12Cd has six letters and digits and is removed, while zu-lang has seven
  // characters and stays. Ordner has six as well, so it is spared for being a folder.
  const auto stale = dir.path() / ".parvello.update-Ab12Cd";
  write_all(stale, "halb geladen");
  const auto foreign = dir.path() / ".parvello.update-zu-lang";
  write_all(foreign, "x");
  std::filesystem::create_directory(dir.path() / ".parvello.update-Ordner");
  EXPECT_EQ(update::remove_stale_downloads(installed), 1u);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".parvello.update-Ordner"));
  EXPECT_EQ(read_all(installed), old_bytes);
  // Cleared by hand, because the last comparison expects the installed file alone.
  std::filesystem::remove(foreign);
  std::filesystem::remove(dir.path() / ".parvello.update-Ordner");

  // A second start's clean-up in the middle of a download takes nothing from it.
  feed.serve("p", new_bytes, FakeUpdateFeed::Delivery::WithLength);
  // Starts at a value the test does not expect, so it fails if the Started event never arrives.
  std::size_t removed_meanwhile = 99;
  // Calls update::install directly because the fixture's helper can only record events, while this
  // callback has to act in the middle of the download.
  auto ok = update::install(offer("p", good_sig), maker.public_key_base64(), installed, [&](const Json& e) {
    if (e["event"] == "Started") removed_meanwhile = update::remove_stale_downloads(installed);
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(removed_meanwhile, 0u);
  EXPECT_EQ(read_all(installed), new_bytes);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"parvello"});
}

TEST_F(UpdateInstall, OneInstallAtATime) {
  // A download that stalls on a slow feed keeps the first install busy.
  feed.serve("p", new_bytes);
  feed.script_feed(200, Json{{"version", "0.1.8"}, {"url", feed.file_url("p")}, {"signature", good_sig}}.dump());
  update::Updater updater({feed.endpoint(), "linux", "x86_64", "0.1.7"}, maker.public_key_base64(), installed);
  ASSERT_TRUE(updater.check(testing_support::kHangBound).has_value());
  // Declared before the future, so both promises outlive the thread that uses them: first is
  // destroyed earlier and waits for its task.
  std::promise<void> started;
  std::promise<void> release;
  auto first = std::async(std::launch::async, [&] {
    bool once = false;
    return updater.download_and_install("0.1.8", [&](const Json&) {
      // Later events must pass straight through: a second set_value or get_future on the same
      // promise throws.
      if (once) return;
      once = true;
      started.set_value();
      release.get_future().wait();
    });
  });
  started.get_future().wait();
  // Runs while the first install is held in its callback. It has to be refused at once; if it
  // waited for its turn, the release below would never be reached.
  auto second = updater.download_and_install("0.1.8", [](const Json&) {});
  // Comes before the fatal check. If that check left the test first, the destructor of first would
  // wait for a thread that nobody releases.
  release.set_value();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "Ein Update wird bereits installiert.");
  EXPECT_TRUE(first.get().has_value());
}
