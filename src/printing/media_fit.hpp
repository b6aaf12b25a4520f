#pragma once
#include <optional>
#include <string_view>

// Where a PDF label goes on a label printer's media: at its own size when it fits the
// media's width, else fitted to it, so nothing is cut off at the printhead's edge.
namespace parvello::printing::media_fit {

struct MediaSize {
  float width_mm = 0;   // across the printhead
  float height_mm = 0;  // along the feed; 0 when the printer names none
};

struct Placement {
  float width_mm = 0;
  float height_mm = 0;
  bool fit = false;  // scaled by CUPS ("print-scaling=fit") onto width × height
};

// The label's own size where it fits the media's width or the printer's media is
// unknown; a label that fits turned is sent turned onto the roll (CUPS turns the page);
// one wider than the media either way is scaled down to the media's width, keeping its
// proportions.
Placement place(float label_width_mm, float label_height_mm, std::optional<MediaSize> media);

// The media of a CUPS destination from ipptool's CSV answer to Get-Printer-Attributes
// (media-col-default, media-default): the collection's x/y-dimension in hundredths of a
// millimetre, else the size in the PWG media name ("na_index-4x6_4x6in",
// "iso_a6_105x148mm"); none when neither names a width.
std::optional<MediaSize> parse_media_csv(std::string_view csv);

}  // namespace parvello::printing::media_fit
