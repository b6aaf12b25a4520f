#include "printing/driver_cups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "logging/log.hpp"
#include "platform/process.hpp"
#include "printing/cups_answers.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing::driver_macos {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "parvello_lib::printing::driver_macos";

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

// The tools end their messages with a full stop; ours follows, so theirs goes.
std::string_view without_full_stop(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The destination a tool was asked to print on ("-d"), none for the system's default.
std::optional<std::string> destination_of(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i + 1 < argv.size(); ++i)
    if (argv[i] == "-d") return argv[i + 1];
  return std::nullopt;
}

// Whether the scheduler runs, as "lpstat -r" tells; true when that cannot be told. lp
// without a scheduler says the printer does not exist.
bool scheduler_running() {
  auto r = platform::run_process({"lpstat", "-r"}, std::chrono::seconds(5), {"LC_ALL=C"});
  if (!r || !r->success()) return true;
  return text::ascii_lower(r->out).find("not running") == std::string::npos;
}

std::string seconds_of(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return text::num(ms <= 0 ? 0 : (ms + 999) / 1000);
}

// A tool that ended with a failure status: the seller reads German only (the known answers
// of CUPS with what to do, any other a general text); the tool's own text goes to the log.
error::AppError refusal(const PreparedCommand& command, std::string_view label, const platform::ProcessOutput& r) {
  const std::string err(without_full_stop(text::trim(decode_lossy(r.err))));
  logging::warn(kLog, err.empty() ? text::cat(label, ": ohne Meldung beendet (Status ", r.exit_status, ")")
                                  : text::cat(label, ": ", text::one_line(err)));
  auto answer = cups_answers::classify(err);
  if (answer == cups_answers::Answer::unknown_destination && !scheduler_running())
    answer = cups_answers::Answer::no_scheduler;
  auto printer = destination_of(command.argv);
  if (!printer) printer = cups_answers::destination_named(err);
  return error::AppError::message(text::cat(label, " fehlgeschlagen: ", cups_answers::seller_text(answer, printer)));
}

// Asks the scheduler with one of ipptool's request files (ipptool reads requests only from
// files), each written once per process into the process's private folder.

// A request about this user's jobs, asking for and showing the columns parse_jobs_csv
// reads. `selection`: the lines that pick the jobs; `statuses`: the answers that count.
std::string job_request(std::string_view name, std::string_view operation, std::string_view selection,
                        std::string_view statuses) {
  static constexpr std::string_view kColumns[] = {
      "job-id",          "job-state",        "job-name",         "job-state-reasons",
      "job-printer-uri", "time-at-creation", "time-at-completed"};
  std::string out = text::cat("{\n  NAME \"", name, "\"\n  OPERATION ", operation,
                              "\n  GROUP operation-attributes-tag\n"
                              "  ATTR charset attributes-charset utf-8\n"
                              "  ATTR language attributes-natural-language en\n"
                              "  ATTR uri printer-uri $uri\n",
                              selection, "  ATTR keyword requested-attributes ");
  for (std::size_t i = 0; i < std::size(kColumns); ++i) out += text::cat(i > 0 ? "," : "", kColumns[i]);
  out += text::cat("\n", statuses);
  for (auto column : kColumns) out += text::cat("  DISPLAY ", column, "\n");
  return out + "}\n";
}
// This user's jobs from a number on, the finished ones included.
const std::string& jobs_request() {
  static const std::string request = job_request("Parvello jobs from", "Get-Jobs",
                                                 "  ATTR name requesting-user-name $user\n"
                                                 "  ATTR boolean my-jobs true\n"
                                                 "  ATTR keyword which-jobs all\n"
                                                 "  ATTR integer first-job-id $first\n",
                                                 "  STATUS successful-ok\n");
  return request;
}
// One job by its number: CUPS reads an unloaded job back from its files, its name included.
// A number CUPS does not know is an empty answer, not a failure.
const std::string& one_job_request() {
  static const std::string request = job_request("Parvello job", "Get-Job-Attributes",
                                                 "  ATTR integer job-id $job\n"
                                                 "  ATTR name requesting-user-name $user\n",
                                                 "  STATUS successful-ok\n  STATUS client-error-not-found\n");
  return request;
}
constexpr const char* kPrintersRequest = R"({
  NAME "Parvello printers"
  OPERATION CUPS-Get-Printers
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes printer-name,printer-state,printer-is-accepting-jobs,printer-state-message
  STATUS successful-ok
  DISPLAY printer-name
  DISPLAY printer-state
  DISPLAY printer-is-accepting-jobs
  DISPLAY printer-state-message
}
)";

constexpr const char* kMediaRequest = R"({
  NAME "Parvello media"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes media-col-default,media-default
  STATUS successful-ok
  DISPLAY media-col-default
  DISPLAY media-default
}
)";

// The folder of this process's request files: only this user may open it, so no one else
// can swap a request or plant a link there. Removed when the process ends.
class RequestFolder {
 public:
  static RequestFolder& instance() {
    static RequestFolder folder;
    return folder;
  }
  Result<fs::path> dir() {
    std::lock_guard lock(mutex_);
    if (!dir_.empty()) return dir_;
    std::string base;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && private_to_user(rt)) base = rt;
    if (base.empty()) {
      std::error_code ec;
      base = fs::temp_directory_path(ec).string();
      if (ec) return fail(error::AppError::io(ec.message()));
    }
    std::string tmpl = (fs::path(base) / "parvello-cups-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      return fail(error::AppError::io(text::cat(std::strerror(errno), " (", tmpl, ")")));
    dir_ = tmpl;
    owner_ = ::getpid();
    std::atexit([] { instance().remove(); });
    return dir_;
  }
  // The request file of that name, written once per process.
  Result<std::string> file(std::string_view name, std::string_view body) {
    auto d = dir();
    if (!d) return fail(d.error());
    std::lock_guard lock(mutex_);
    const fs::path path = *d / text::cat(name, ".test");
    if (written_.contains(std::string(name))) return path.string();
    if (auto w = write_exclusive(path, body); !w) return fail(w.error());
    written_.insert(std::string(name));
    return path.string();
  }

 private:
  // A runtime folder of this user's alone (the desktop's XDG_RUNTIME_DIR is).
  static bool private_to_user(const char* path) {
    struct stat st {};
    return path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
  }
  void remove() {
    std::lock_guard lock(mutex_);
    // A forked child inherits the handler; the folder is its parent's.
    if (dir_.empty() || owner_ != ::getpid()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
    written_.clear();
  }

  std::mutex mutex_;
  fs::path dir_;
  pid_t owner_ = 0;
  std::set<std::string> written_;
};

// The scheduler as the other tools find it: CUPS_SERVER, else the local socket, else
// localhost. A socket path goes into the URI with its slashes encoded.
std::string scheduler_uri() {
  std::string server;
  if (const char* env = std::getenv("CUPS_SERVER"); env != nullptr && *env != '\0') server = env;
  if (server.empty()) {
    std::error_code ec;
    for (const char* sock : {"/run/cups/cups.sock", "/var/run/cups/cups.sock", "/private/var/run/cupsd"})
      if (std::filesystem::exists(sock, ec)) {
        server = sock;
        break;
      }
  }
  if (server.empty()) server = "localhost";
  if (!server.starts_with("/")) return text::cat("ipp://", server, "/");
  std::string host;
  for (char c : server) host += c == '/' ? std::string("%2F") : std::string(1, c);
  return text::cat("ipp://", host, "/");
}

// One CSV line of ipptool: fields split at commas outside quotes; quotes and the
// backslashes of its escapes are dropped.
std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      out.back() += line[++i];
      while (out.back().back() == '\\' && i + 1 < line.size()) out.back().back() = line[++i];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    auto line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    s = nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1);
  }
  return out;
}

Result<std::string> ask_scheduler(std::string_view name, std::string_view body, std::string_view label,
                                  std::vector<std::string> variables = {}) {
  auto file = RequestFolder::instance().file(name, body);
  if (!file) return fail(file.error());
  std::vector<std::string> argv{"ipptool", "-c", "-T", "10"};
  for (auto& v : variables) argv.insert(argv.end(), {"-d", std::move(v)});
  argv.push_back(scheduler_uri());
  argv.push_back(*file);
  return run({std::move(argv), std::chrono::seconds(15)}, label);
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
  // The tools answer in the desktop's language otherwise; their answers are read as English.
  auto r = platform::run_process(command.argv, command.time_limit, {"LC_ALL=C"});
  if (!r)
    return fail_message(
        text::cat(label, ": Druckbefehl konnte nicht gestartet werden (", r.error(), "). Ist CUPS installiert?"));
  if (r->timed_out)
    return fail_message(text::cat(label, " fehlgeschlagen: keine Antwort nach ", seconds_of(command.time_limit),
                                  " s, Druckbefehl abgebrochen. Drucker eingeschaltet und im System eingerichtet?"));
  if (!r->success()) return fail(refusal(command, label, *r));
  return decode_lossy(r->out);
}

Result<std::string> hand_over(const PreparedCommand& command, std::string_view label) {
  platform::ProcessOptions options;
  options.ends_with_caller = true;
  auto r = platform::run_process(command.argv, command.time_limit, {"LC_ALL=C"}, options);
  if (!r)
    return fail_message(
        text::cat(label, ": Druckbefehl konnte nicht gestartet werden (", r.error(), "). Ist CUPS installiert?"));
  if (r->timed_out || !r->exited) {
    const std::string id = request_id(decode_lossy(r->out));
    logging::warn(kLog, text::cat(label, ": lp ",
                                  r->timed_out ? text::cat("nach ", seconds_of(command.time_limit), " s abgebrochen")
                                               : std::string("von einem Signal beendet"),
                                  id.empty() ? std::string(", ohne Antwort") : text::cat(", Antwort ", id),
                                  " — ob CUPS den Auftrag hat, sagt CUPS"));
    return id;
  }
  if (!r->success()) return fail(refusal(command, label, *r));
  return request_id(decode_lossy(r->out));
}

std::vector<std::string> lp_pdf_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                          std::string_view media, std::string_view title, Scaling scaling) {
  std::vector<std::string> args{"lp"};
  add_printer(args, printer);
  const bool fit = scaling == Scaling::fit;
  for (std::string opt :
       {text::cat("media=", media), std::string(fit ? "print-scaling=fit" : "print-scaling=none"),
        std::string(fit ? "fit-to-page=true" : "fit-to-page=false"), std::string("CutMedia=EndOfPage")}) {
    args.push_back("-o");
    args.push_back(std::move(opt));
  }
  args.push_back("-t");
  args.push_back(std::string(title));
  args.push_back(file_argument(file));
  return args;
}

std::vector<std::string> lp_raw_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                          std::string_view title) {
  std::vector<std::string> args{"lp"};
  add_printer(args, printer);
  args.insert(args.end(), {"-o", "raw", "-t", std::string(title)});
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

Result<std::string> print_pdf_media(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                    std::string_view media, std::string_view title, Scaling scaling,
                                    std::chrono::milliseconds time_limit) {
  return hand_over({lp_pdf_arguments(printer, file, media, title, scaling), time_limit}, "PDF-Druck");
}

Result<std::string> print_pdf(const std::optional<std::string>& printer, const std::filesystem::path& file,
                              float width_mm, float height_mm) {
  return print_pdf_media(printer, file, custom_media(width_mm, height_mm), "Verkaufsetikett");
}

Result<std::string> print_raw(const std::optional<std::string>& printer, const std::filesystem::path& file,
                              std::string_view title, std::chrono::milliseconds time_limit) {
  return hand_over({lp_raw_arguments(printer, file, title), time_limit}, "ZPL-Direktdruck");
}

std::string request_id(std::string_view out) {
  // lp in the C locale, and as it answers where its own language slipped through.
  std::string_view rest;
  for (std::string_view marker : {"request id is ", "Anfrage-ID ist "})
    if (auto at = out.find(marker); at != std::string_view::npos) {
      rest = out.substr(at + marker.size());
      break;
    }
  std::size_t n = 0;
  while (n < rest.size() && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
  std::string id(rest.substr(0, n));
  return job_number(id) ? id : std::string{};
}

Status write_exclusive(const fs::path& path, std::string_view body) {
  // Never an existing file, never through a link: a file planted there fails the write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error::AppError::io(text::cat(std::strerror(errno), " (", path.string(), ")")));
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      std::error_code ec;
      fs::remove(path, ec);
      return fail(error::AppError::io(text::cat(std::strerror(err), " (", path.string(), ")")));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(error::AppError::io(text::cat(std::strerror(errno), " (", path.string(), ")")));
  return {};
}

Result<fs::path> request_folder() { return RequestFolder::instance().dir(); }

std::optional<std::int64_t> job_number(std::string_view id) {
  auto dash = id.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto n = text::parse_i64(id.substr(dash + 1));
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

std::vector<CupsJob> parse_jobs_csv(std::string_view csv) {
  std::vector<CupsJob> jobs;
  for (auto line : lines_of(csv)) {
    auto f = csv_fields(line);
    if (f.size() < 4) continue;
    auto id = text::parse_i64(f[0]);
    if (!id) continue;  // the header line
    std::string printer;
    if (f.size() > 4)
      if (auto slash = f[4].rfind('/'); slash != std::string::npos) printer = f[4].substr(slash + 1);
    const auto seconds = [&f](std::size_t i) { return f.size() > i ? text::parse_i64(f[i]).value_or(0) : 0; };
    jobs.push_back({*id, f[1], f[2], f[3], std::move(printer), seconds(5), seconds(6)});
  }
  return jobs;
}

Result<std::vector<CupsJob>> list_jobs(std::int64_t first_job_id) {
  auto out = ask_scheduler("jobs-from", jobs_request(), "Druckauftragsabfrage",
                           {text::cat("first=", std::max<std::int64_t>(first_job_id, 1))});
  if (!out) return fail(out.error());
  return parse_jobs_csv(*out);
}

Result<std::optional<CupsJob>> job_attributes(std::int64_t job_id) {
  if (job_id <= 0) return std::optional<CupsJob>{};
  auto out = ask_scheduler("job", one_job_request(), "Druckauftragsabfrage", {text::cat("job=", job_id)});
  if (!out) return fail(out.error());
  for (auto& job : parse_jobs_csv(*out))
    if (job.id == job_id) return std::optional<CupsJob>(std::move(job));
  return std::optional<CupsJob>{};
}

std::vector<std::pair<std::string, PrinterState>> parse_printer_states(std::string_view csv) {
  std::vector<std::pair<std::string, PrinterState>> out;
  bool header = true;
  for (auto line : lines_of(csv)) {
    if (std::exchange(header, false) || line.empty()) continue;
    auto f = csv_fields(line);
    if (f.size() < 3 || f[0].empty()) continue;
    PrinterState st;
    st.enabled = f[1] != "stopped";
    st.accepting = f[2] != "false";
    if (f.size() > 3) st.message = std::string(text::trim(f[3]));
    out.emplace_back(f[0], std::move(st));
  }
  return out;
}

Result<std::optional<media_fit::MediaSize>> media_size(const std::string& printer) {
  auto file = RequestFolder::instance().file("media", kMediaRequest);
  if (!file) return fail(file.error());
  // The printer's name is a path segment of its URI.
  std::string name;
  for (unsigned char c : printer) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      name += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  auto out = run(
      {{"ipptool", "-c", "-T", "10", text::cat(scheduler_uri(), "printers/", name), *file}, std::chrono::seconds(15)},
      "Medienabfrage");
  if (!out) return fail(out.error());
  return media_fit::parse_media_csv(*out);
}

Result<std::vector<std::pair<std::string, PrinterState>>> printer_states() {
  auto out = ask_scheduler("printers", kPrintersRequest, "Druckerstatus");
  if (!out) return fail(out.error());
  return parse_printer_states(*out);
}

}  // namespace parvello::printing::driver_macos
