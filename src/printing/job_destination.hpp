#pragma once
#include <optional>
#include <string>

#include "printing/print_settings.hpp"
#include "printing/queue.hpp"

// Which configured printer a job belongs to, by its kind and the print settings.
namespace parvello::printing::queue {

// The configured printer of the job's kind, as recorded with the job.
const std::string& configured_printer(const Job& job, const PrintSettings& s);
// A ZPL shipping label goes only to a printer the seller declared ZPL-capable: the
// shipping-label printer, else the item-label printer in ZPL mode. None: no such printer;
// an empty inner value: the system default.
std::optional<std::optional<std::string>> zpl_shipping_printer(const PrintSettings& s);
// The queue the job is sent to; none for the system default or no printer at all.
std::optional<std::string> destination(const Job& job, const PrintSettings& s);

}  // namespace parvello::printing::queue
