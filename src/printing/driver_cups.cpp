#include "printing/driver_cups.hpp"

#include <utf8.h>

#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing::driver_macos {
namespace {

std::string decode_lossy(std::string_view bytes) {
  if (utf8::is_valid(bytes.begin(), bytes.end())) return std::string(bytes);
  std::string out;
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

// lp reads an argument beginning with "-" as an option; such a (relative) path is
// handed over as "./-…", which names the same file.
std::string file_argument(const std::filesystem::path& file) {
  std::string s = file.string();
  if (s.starts_with("-")) return "./" + s;
  return s;
}

void add_printer(std::vector<std::string>& args, const std::optional<std::string>& printer) {
  if (!printer) return;
  args.push_back("-d");
  args.push_back(*printer);
}

}  // namespace

std::optional<std::string> printer_arg(std::string_view configured) {
  auto t = unicode::trim(configured);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string custom_media(float width_mm, float height_mm) {
  return text::cat("Custom.", text::fixed(width_mm, 1), "x", text::fixed(height_mm, 1), "mm");
}

Result<std::string> run(const PreparedCommand& command, std::string_view label) {
  auto r = platform::run_process(command.argv, command.time_limit);
  if (!r)
    return fail_message(
        text::cat(label, ": Druckbefehl konnte nicht gestartet werden (", r.error(), "). Ist CUPS installiert?"));
  if (r->timed_out) {
    const auto ms = command.time_limit.count();
    const auto secs = ms <= 0 ? 0 : (ms + 999) / 1000;
    return fail_message(text::cat(label, " fehlgeschlagen: keine Antwort nach ", secs,
                                  " s, Druckbefehl abgebrochen. Drucker eingeschaltet und im System eingerichtet?"));
  }
  if (!r->success()) {
    std::string err(text::trim(decode_lossy(r->err)));
    if (err.empty()) err = "unbekannter Fehler";
    return fail_message(
        text::cat(label, " fehlgeschlagen: ", err, ". Drucker eingeschaltet und im System eingerichtet?"));
  }
  return decode_lossy(r->out);
}

std::vector<std::string> lp_pdf_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                          std::string_view media, std::string_view title) {
  std::vector<std::string> args{"lp"};
  add_printer(args, printer);
  for (std::string opt : {text::cat("media=", media), std::string("print-scaling=none"),
                          std::string("fit-to-page=false"), std::string("CutMedia=EndOfPage")}) {
    args.push_back("-o");
    args.push_back(std::move(opt));
  }
  args.push_back("-t");
  args.push_back(std::string(title));
  args.push_back(file_argument(file));
  return args;
}

std::vector<std::string> lp_raw_arguments(const std::optional<std::string>& printer,
                                          const std::filesystem::path& file) {
  std::vector<std::string> args{"lp"};
  add_printer(args, printer);
  args.insert(args.end(), {"-o", "raw", "-t", "Verkaufsetikett (ZPL)"});
  args.push_back(file_argument(file));
  return args;
}

Result<std::vector<std::string>> list_printers() {
  auto out = run({{"lpstat", "-e"}}, "Druckerliste");
  if (!out) return fail(out.error());
  std::vector<std::string> names;
  std::string_view rest = *out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (auto t = text::trim(line); !t.empty()) names.emplace_back(t);
  }
  return names;
}

Status print_pdf_media(const std::optional<std::string>& printer, const std::filesystem::path& file,
                       std::string_view media, std::string_view title) {
  auto r = run({lp_pdf_arguments(printer, file, media, title)}, "PDF-Druck");
  if (!r) return fail(r.error());
  return {};
}

Status print_pdf(const std::optional<std::string>& printer, const std::filesystem::path& file, float width_mm,
                 float height_mm) {
  return print_pdf_media(printer, file, custom_media(width_mm, height_mm), "Verkaufsetikett");
}

Status print_raw(const std::optional<std::string>& printer, const std::filesystem::path& file) {
  auto r = run({lp_raw_arguments(printer, file)}, "ZPL-Direktdruck");
  if (!r) return fail(r.error());
  return {};
}

}  // namespace parvello::printing::driver_macos
