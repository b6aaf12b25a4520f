// The page's openers: a PDF, a link or an A4 print of a file, each only of the program's own.
#include <filesystem>

#include "app/own_files.hpp"
#include "commands/packing/packing.hpp"
#include "db/db.hpp"
#include "platform/opener.hpp"
#include "printing/driver_cups.hpp"
#include "printing/pdfkit.hpp"
#include "printing/print_settings.hpp"

namespace parvello::commands::packing {

Status open_pdf(app::AppHandle& app, const std::string& path) {
  auto file = app::own_files::own_pdf(app, path);
  if (!file) return fail_message("PDF konnte nicht geöffnet werden (" + file.error().text() + "): " + path);
  if (auto opened = app.opener().open_path(*file); !opened)
    return fail_message("PDF konnte nicht geöffnet werden (" + opened.error().text() + "): " + path);
  return {};
}

Status open_url(app::AppHandle& app, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail_message("Nur http(s)-Links können geöffnet werden.");
  if (auto opened = app.opener().open_url(url); !opened)
    return fail_message("Link konnte nicht geöffnet werden (" + opened.error().text() + "): " + url);
  return {};
}

Status print_pdf_a4(app::AppHandle& app, const std::string& path) {
  // Only a real file of the app reaches "lp": a relative path or one starting with "-" would
  // be read against another folder or as an option.
  auto file = app::own_files::app_file(app, path);
  if (!file) return fail_message("PDF konnte nicht gedruckt werden (" + file.error().text() + "): " + path);
  const printing::PrintSettings settings = [&] {
    auto g = app.db().lock();
    return printing::PrintSettings::load(g.conn());
  }();
  auto r = printing::driver_macos::print_pdf(printing::driver_macos::printer_arg(settings.printer_packing_list), *file,
                                             static_cast<float>(printing::pdfkit::kA4WidthMm),
                                             static_cast<float>(printing::pdfkit::kA4HeightMm));
  if (!r) return fail(r.error());
  return {};
}

}  // namespace parvello::commands::packing
