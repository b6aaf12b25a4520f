#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

// The only place that talks to printers: the CUPS tools "lpstat" and "lp", each run as a
// child process with an argument vector. A print succeeded when "lp" accepted the file.
namespace parvello::printing::driver_macos {

// A hung scheduler must not freeze the window or the queue: a tool still running after
// this long is killed.
inline constexpr std::chrono::seconds kToolTimeLimit{60};

struct PreparedCommand {
  std::vector<std::string> argv;  // program first
  std::chrono::milliseconds time_limit = kToolTimeLimit;
};

// The configured printer name trimmed, or none when that leaves nothing (the system default).
std::optional<std::string> printer_arg(std::string_view configured);
// "Custom.62.0x29.0mm": both sides with exactly one decimal.
std::string custom_media(float width_mm, float height_mm);

// Runs the tool; returns its standard output, or the German failure text naming the
// operation by its label ("Druckerliste", "PDF-Druck", "ZPL-Direktdruck").
Result<std::string> run(const PreparedCommand& command, std::string_view label);

std::vector<std::string> lp_pdf_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                          std::string_view media, std::string_view title);
std::vector<std::string> lp_raw_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file);

Result<std::vector<std::string>> list_printers();
Status print_pdf_media(const std::optional<std::string>& printer, const std::filesystem::path& file,
                       std::string_view media, std::string_view title);
// Any PDF (labels and A4 documents) at its size, titled "Verkaufsetikett".
Status print_pdf(const std::optional<std::string>& printer, const std::filesystem::path& file, float width_mm,
                 float height_mm);
// The file unchanged ("-o raw"), for ZPL.
Status print_raw(const std::optional<std::string>& printer, const std::filesystem::path& file);

}  // namespace parvello::printing::driver_macos
