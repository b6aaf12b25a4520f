// The printing commands through the real dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fakes/print_seed.hpp"
#include "support/test_support.hpp"

namespace parvello::commands::printing {
namespace {

using testing_support::RecordingApp;

nlohmann::json settings_arg() {
  return {{"printer_item_label", "\u00a0 Zebra GK420d \u202f"},
          {"printer_shipping_label", " \u00a0"},
          {"printer_packing_list", "Büro Laser"},
          {"label_mode", "ZPL"},
          {"auto_print_labels", false},
          {"label_width_mm", 62},
          {"label_height_mm", 29.04},
          {"delivery_note_auto", "print"}};
}

class PrintingCommands : public ::testing::Test {
 protected:
  std::optional<std::string> stored(const std::string& key) {
    return db::settings::read(app_.db(), key).value_or(std::nullopt);
  }
  void store(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db::settings::write(app_.db(), key, value));
  }
  RecordingApp app_;
};

TEST_F(PrintingCommands, DefaultsOnAnEmptySettingsTable) {
  auto a = app_.call("get_print_settings");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.dump(),
            R"({"printer_item_label":"","printer_shipping_label":"","printer_packing_list":"","label_mode":"pdf",)"
            R"("auto_print_labels":true,"label_width_mm":101.6,"label_height_mm":152.4,"delivery_note_auto":"off",)"
            R"("zpl_dpi":203})");
}

TEST_F(PrintingCommands, SaveNormalisesAndReturnsWhatIsStored) {
  auto a = app_.call("save_print_settings", {{"settings", settings_arg()}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.dump(),
            R"({"printer_item_label":"Zebra GK420d","printer_shipping_label":"","printer_packing_list":"Büro Laser",)"
            R"("label_mode":"pdf","auto_print_labels":false,"label_width_mm":62.0,"label_height_mm":29.0,)"
            R"("delivery_note_auto":"print","zpl_dpi":203})");
  EXPECT_EQ(stored("label_width_mm"), "62.0");
  EXPECT_EQ(stored("label_height_mm"), "29.0");
  EXPECT_EQ(stored("auto_print_labels"), "0");
  EXPECT_EQ(stored("label_mode"), "pdf");
  EXPECT_EQ(stored("printer_shipping_label"), "");
}

TEST_F(PrintingCommands, PrintheadResolutionIsSavedAndReadBackAndOnlyTheTwoValuesAreAccepted) {
  struct Case {
    Json given;  // null: the key is left out, as an older page sends it
    bool ok;
    const char* stored;
  };
  const Case cases[] = {
      {300, true, "300"}, {nullptr, true, "300"},  // left out: the stored resolution stays
      {203, true, "203"}, {300.0, true, "300"},   {600, false, "300"}, {"300", false, "300"},
  };
  store("zpl_dpi", "300");
  for (const auto& c : cases) {
    auto arg = settings_arg();
    if (!c.given.is_null()) arg["zpl_dpi"] = c.given;
    auto a = app_.call("save_print_settings", {{"settings", arg}});
    EXPECT_EQ(a.ok, c.ok) << c.given << ": " << a.value;
    EXPECT_EQ(stored("zpl_dpi"), c.stored) << c.given;
    if (c.ok) {
      EXPECT_EQ(a.value["zpl_dpi"], std::stoi(c.stored)) << c.given;
    }
  }
  auto g = app_.call("get_print_settings");
  EXPECT_EQ(g.value["zpl_dpi"], 300);
}

TEST_F(PrintingCommands, StoredTextsLoadOnlyInTheirExactForm) {
  struct Case {
    const char* key;
    const char* value;
    const char* field;
    Json expected;
  };
  const Case cases[] = {
      {"label_mode", "ZPL", "label_mode", "pdf"},
      {"label_mode", " zpl", "label_mode", "pdf"},
      {"label_mode", "zpl", "label_mode", "zpl"},
      {"auto_print_labels", "false", "auto_print_labels", true},
      {"auto_print_labels", "0", "auto_print_labels", false},
      {"label_width_mm", "62,5", "label_width_mm", 101.6},
      {"label_width_mm", "62.5", "label_width_mm", 62.5},
      {"label_width_mm", "1e2", "label_width_mm", 100.0},
      {"label_width_mm", "NaN", "label_width_mm", 101.6},
      {"label_width_mm", "inf", "label_width_mm", 101.6},
      {"label_height_mm", " 62.5", "label_height_mm", 152.4},
      {"delivery_note_auto", "Print", "delivery_note_auto", "off"},
      {"delivery_note_auto", "create", "delivery_note_auto", "create"},
      {"zpl_dpi", "300", "zpl_dpi", 300},
      {"zpl_dpi", "600", "zpl_dpi", 203},
      {"zpl_dpi", " 300", "zpl_dpi", 203},
  };
  for (const auto& c : cases) {
    store(c.key, c.value);
    auto a = app_.call("get_print_settings");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value[c.field], c.expected) << c.key << "=" << c.value;
  }
}

TEST_F(PrintingCommands, LegacyPrinterNameFillsAnEmptyItemLabelPrinter) {
  store("printer_name", "Alter Zebra");
  EXPECT_EQ(app_.call("get_print_settings").value["printer_item_label"], "Alter Zebra");
  auto s = settings_arg();
  s["printer_item_label"] = "";
  ASSERT_TRUE(app_.call("save_print_settings", {{"settings", s}}).ok);
  EXPECT_EQ(app_.call("get_print_settings").value["printer_item_label"], "Alter Zebra");
}

TEST_F(PrintingCommands, ABadLabelSizeIsRefusedAndNothingIsStored) {
  auto s = settings_arg();
  s["label_width_mm"] = 33;
  s["label_height_mm"] = 49;
  auto a = app_.call("save_print_settings", {{"settings", s}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Schmale Rolle: die lange Seite muss mindestens 50 mm haben, z. B. 29 × 62 mm.");
  s["label_width_mm"] = 24;
  s["label_height_mm"] = 80;
  a = app_.call("save_print_settings", {{"settings", s}});
  EXPECT_EQ(a.value, "Etikettengröße: beide Seiten müssen mindestens 25 mm haben.");
  EXPECT_EQ(stored("printer_item_label"), std::nullopt);
}

TEST_F(PrintingCommands, AnIncompleteOrMistypedSettingsArgumentIsRefusedBeforeAnythingIsWritten) {
  auto missing = settings_arg();
  missing.erase("delivery_note_auto");
  auto a = app_.call("save_print_settings", {{"settings", missing}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("delivery_note_auto"), std::string::npos) << a.value;
  EXPECT_NE(a.value.get<std::string>().find("fehlt (Druckeinstellungen)"), std::string::npos) << a.value;

  auto mistyped = settings_arg();
  mistyped["label_width_mm"] = "62";
  a = app_.call("save_print_settings", {{"settings", mistyped}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("label_width_mm"), std::string::npos) << a.value;
  EXPECT_EQ(stored("printer_item_label"), std::nullopt);

  auto extra = settings_arg();
  extra["unbekannt"] = 1;
  EXPECT_TRUE(app_.call("save_print_settings", {{"settings", extra}}).ok);
}

TEST_F(PrintingCommands, AHugeSizeCountsAsUnsetInsteadOfInfinity) {
  auto s = settings_arg();
  s["label_width_mm"] = 1e300;  // beyond a 32-bit float
  auto a = app_.call("save_print_settings", {{"settings", s}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(stored("label_width_mm"), "101.6");
}

TEST_F(PrintingCommands, QueueCommandsInsertCountAndClear) {
  testing_support::SeededOrder o;
  {
    auto g = app_.db().lock();
    o = testing_support::seed_order(g.conn(), 3);
  }
  auto test = app_.call("print_test_label");
  ASSERT_TRUE(test.ok) << test.value;
  EXPECT_TRUE(test.value.is_number_integer());

  auto first = app_.call("reprint_item_label", {{"itemId", o.item_ids[0]}});
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.value.is_number_integer());
  auto again = app_.call("reprint_item_label", {{"itemId", o.item_ids[0]}});
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
  auto ghost = app_.call("reprint_item_label", {{"itemId", 424242}});
  EXPECT_TRUE(ghost.ok && ghost.value.is_number_integer());

  {
    auto g = app_.db().lock();
    g.conn().exec("UPDATE print_jobs SET status = 'failed' WHERE ref_id = 424242");
  }
  EXPECT_EQ(app_.call("clear_failed_print_jobs").value, 1);
  // nothing left to revive: only the two items without a pending job
  EXPECT_EQ(app_.call("print_all_unprinted").value, 2);
  EXPECT_EQ(
      app_.call("print_queue_stats").value.dump(),
      R"({"pending":4,"failed":0,"done":0,"unprinted_items":3,"at_printer":0,"last_error":null,"printer_wait":null})");
}

TEST_F(PrintingCommands, ListPrintJobsIsNewestFirstAndFiltersByStatus) {
  {
    auto g = app_.db().lock();
    for (int i = 0; i < 205; ++i) g.conn().exec("INSERT INTO print_jobs (kind, ref_id) VALUES ('test_label', 0)");
    g.conn().exec("UPDATE print_jobs SET status = 'failed', last_error = 'kaputt', attempts = 5 WHERE id = 3");
  }
  auto all = app_.call("list_print_jobs");
  ASSERT_TRUE(all.ok);
  ASSERT_EQ(all.value.size(), 200u);
  EXPECT_EQ(all.value[0]["id"], 205);
  EXPECT_EQ(all.value[199]["id"], 6);
  std::vector<std::string> keys;
  for (auto it = all.value[0].begin(); it != all.value[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "ref_id", "printer", "status", "attempts", "last_error",
                                            "created_at", "completed_at", "next_attempt_at"}));

  auto failed = app_.call("list_print_jobs", {{"status", "failed"}});
  ASSERT_EQ(failed.value.size(), 1u);
  EXPECT_EQ(failed.value[0]["last_error"], "kaputt");
  EXPECT_EQ(failed.value[0]["printer"], nullptr);
  EXPECT_TRUE(app_.call("list_print_jobs", {{"status", "unbekannt"}}).value.empty());
}

}  // namespace
}  // namespace parvello::commands::printing
