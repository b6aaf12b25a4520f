/*
 * Chooses a printer setting by the job's kind and passes it through printer_arg, so a blank name
 * becomes none. destination is the entry that combines the other two: a shipping label with a
 * ".zpl" payload goes through zpl_shipping_printer, the rest through configured_printer.
 */
#include "printing/job_destination.hpp"

#include <filesystem>

#include "printing/driver_cups.hpp"

namespace parvello::printing::queue {

const std::string& configured_printer(const Job& job, const PrintSettings& s) {
  if (job.kind == "delivery_note") return s.printer_packing_list;
  if (job.kind == "shipping_label") return s.printer_shipping_label;
  return s.printer_item_label;
}

std::optional<std::optional<std::string>> zpl_shipping_printer(const PrintSettings& s) {
  if (auto p = driver_macos::printer_arg(s.printer_shipping_label)) return p;
  // With a blank item-label name the outer value is still set and only the inner one is empty.
  if (s.label_mode == "zpl") return driver_macos::printer_arg(s.printer_item_label);
  return std::nullopt;
}

std::optional<std::string> destination(const Job& job, const PrintSettings& s) {
  if (job.kind == "shipping_label" && job.payload_path &&
      std::filesystem::path(*job.payload_path).extension() == ".zpl")
    return zpl_shipping_printer(s).value_or(std::nullopt);
  auto dest = driver_macos::printer_arg(configured_printer(job, s));
  // Other kinds have no second choice.
  if (job.kind == "shipping_label" && !dest) return driver_macos::printer_arg(s.printer_packing_list);
  return dest;
}

}  // namespace parvello::printing::queue
