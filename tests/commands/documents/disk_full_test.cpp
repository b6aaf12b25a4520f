// A full disk under each file the seller asks for: the German text says so, no partial file
// is left and nothing points to one; once space is free the same request succeeds.
#include <gtest/gtest.h>

#include "support/shipping_world.hpp"
#include "support/small_disk.hpp"

namespace parvello {
namespace {

using testing_support::FakeSendcloud;
using testing_support::RecordingApp;
using testing_support::SmallDisk;

// This opening is shared by the refusals in the tests below. Three tests expect it at the very
// start of the answer; the label test looks for it inside a longer message.
const std::string kFull = "Kein Speicherplatz mehr frei: ";

// Falls back to the JSON dump because a call that wrongly succeeds may answer with an object, and
// get<std::string>() would then throw instead of letting the test print what came back.
std::string text_of(const RecordingApp::Answer& a) {
  return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
}

// The world of the label purchase holds everything the other files need too: a session
// with a buyer and her items, sender and tax settings.
struct FullDisk : testing_support::ShippingWorld {
  // Sixty items make the files larger than the space left. The titles alone come to 2391 bytes,
  // against the 2048 bytes left free for the CSV export.
  void SetUp() override {
    ShippingWorld::SetUp();
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"sender_house_number", "3"}, {"invoice_tax_mode", "kleinunternehmer"}})
      ASSERT_TRUE(db::settings::write(app.db(), key, value));
    // 60 items at 0.50 make exactly 30.00, so the order total leaves no remainder that could count
    // as shipping.
    const auto order = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "30.00"});
    for (int i = 1; i <= 60; ++i)
      rows.item(order, {.sequence_no = i,
                        .title = "Artikel mit einem langen Titel Nummer " + std::to_string(i),
                        .unit_price = "0.50"});
  }
  // The folder `name` of the data folder on a disk of its own with `leave` bytes free.
  std::unique_ptr<SmallDisk> small(const std::string& name, std::size_t leave) {
    auto disk = std::make_unique<SmallDisk>(app.data_dir() / name, 512);
    // A disk that could not be set up is left unfilled and returned all the same, so each test has
    // to check ready() and skip before it relies on the missing space.
    if (disk->ready()) disk->fill(leave);
    return disk;
  }
};

TEST_F(FullDisk, TheCsvExportLeavesNoPartialFile) {
  // The export writes to the downloads folder, not to the data folder, so that folder is moved
  // onto the small disk first.
  app.downloads_ = app.data_dir() / "Downloads";
  auto disk = small("Downloads", 2048);
  if (!disk->ready()) GTEST_SKIP() << disk->why_not();
  auto a = app.call("export_session_csv", {{"sessionId", stream}});
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(text_of(a).starts_with(kFull)) << text_of(a);
  EXPECT_TRUE(disk->files().empty());
  // A refused export must not open the file manager on a file that does not exist.
  EXPECT_TRUE(app.opener_.revealed.empty());
  disk->free_space();
  auto again = app.call("export_session_csv", {{"sessionId", stream}});
  ASSERT_TRUE(again.ok) << text_of(again);
  EXPECT_EQ(disk->files().size(), 1u);
}

TEST_F(FullDisk, APackingListLeavesNoPartialFile) {
  auto disk = small("packlisten", 4096);
  if (!disk->ready()) GTEST_SKIP() << disk->why_not();
  auto a = app.call("create_packing_list", {{"sessionId", stream}});
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(text_of(a).starts_with(kFull)) << text_of(a);
  EXPECT_TRUE(disk->files().empty());
  disk->free_space();
  auto again = app.call("create_packing_list", {{"sessionId", stream}});
  ASSERT_TRUE(again.ok) << text_of(again);
  EXPECT_EQ(disk->files().size(), 1u);
}

TEST_F(FullDisk, AnInvoiceIsNeitherStoredNorNumberedWithoutItsFile) {
  auto disk = small("belege", 4096);
  if (!disk->ready()) GTEST_SKIP() << disk->why_not();
  const nlohmann::json args = {{"kind", "invoice"}, {"buyerId", anna}, {"sessionId", stream}};
  auto a = app.call("create_document", args);
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(text_of(a).starts_with(kFull)) << text_of(a);
  EXPECT_TRUE(disk->files().empty());
  // No row may remain, since a stored document would point to a file that was never completed.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 0);
  disk->free_space();
  auto again = app.call("create_document", args);
  ASSERT_TRUE(again.ok) << text_of(again);
  // The retry gets the first number of the range, so the refused attempt has not used one up and
  // leaves no gap.
  EXPECT_TRUE(again.value["number"].get<std::string>().ends_with("-00001")) << again.value.dump();
  EXPECT_EQ(disk->files().size(), 1u);
}

TEST_F(FullDisk, AShippingLabelIsNotRecordedUntilItsFileIsWhole) {
  auto disk = small("labels", 1024);
  if (!disk->ready()) GTEST_SKIP() << disk->why_not();
  const std::int64_t s = draft();
  // The label body is a little over 64 KiB and the disk has 1024 bytes free, so the answer arrives
  // in full but its file cannot be written.
  sendcloud.script(FakeSendcloud::Route::Label,
                   {200, "%PDF-1.4\n" + std::string(64 * 1024, ' ') + "\n%%EOF\n", "application/pdf"});
  auto a = app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(text_of(a).find(kFull), std::string::npos) << text_of(a);
  // Path and print job are checked apart: either one alone would send a later step to a file that
  // is not there.
  EXPECT_EQ(ships.column(s, "label_path"), "<null>");
  EXPECT_EQ(label_jobs(s), 0);
  EXPECT_TRUE(disk->files().empty());
  disk->free_space();
  // The second attempt fetches the label of the same shipment instead of calling buy_label again,
  // and only then does the one print job appear.
  auto fetched = app.call("fetch_shipping_label", {{"shipmentId", s}});
  ASSERT_TRUE(fetched.ok) << text_of(fetched);
  EXPECT_EQ(label_jobs(s), 1);
  EXPECT_EQ(disk->files().size(), 1u);
}

}  // namespace
}  // namespace parvello
