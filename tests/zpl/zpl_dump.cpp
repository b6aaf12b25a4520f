// Writes the item label as ZPL for every label size the settings accept, at 203 and
// 300 dpi, with a manifest, so an independent ZPL renderer can draw and read them.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "printing/label.hpp"
#include "sync/time.hpp"
#include "util/text.hpp"

using namespace parvello;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zpl_dump <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  struct Size {
    float w, h;
  };
  // the smallest, the narrow rolls both ways, the common sizes and 4 x 6 in both ways
  const Size sizes[] = {{25, 25},  {57, 32}, {50, 25}, {25, 50}, {62, 40},   {62, 29},    {29, 62},
                        {102, 51}, {40, 50}, {34, 40}, {36, 60}, {100, 70}, {101.6f, 152.4f}, {152.4f, 101.6f}};
  printing::label::ItemLabel l;
  l.sequence_no = 1234;
  l.item_id = 98765;
  l.buyer_username = "schnaeppchen_jaeger";
  l.title = "Sehr langer Titel eines Sammlerstücks mit vielen Wörtern, der nie über den Preis laufen darf";
  l.quantity = 2;
  l.unit_price = "12.50";
  l.sold_format = "AUCTION";
  l.sold_at = sync::from_db_time("2026-12-14 17:05:00");
  l.session_title = "Sonntagsstream";
  nlohmann::json manifest = nlohmann::json::array();
  for (const int dpmm : {8, 12}) {
    for (const auto& s : sizes) {
      if (!printing::label::validate_label_size(s.w, s.h)) continue;
      const std::string name = text::cat("label_", text::fixed(s.w, 1), "x", text::fixed(s.h, 1), "_", dpmm, "dpmm.zpl");
      std::ofstream(dir / name, std::ios::binary) << printing::label::render_zpl(l, s.w, s.h, dpmm);
      manifest.push_back({{"file", name}, {"width_mm", s.w}, {"height_mm", s.h}, {"dots_per_mm", dpmm},
                          {"qr", l.item_number()}});
    }
  }
  std::ofstream(dir / "manifest.json") << manifest.dump(1);
  return manifest.empty() ? 1 : 0;
}
