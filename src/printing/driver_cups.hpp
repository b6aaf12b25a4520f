#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "printing/media_fit.hpp"

// The only place that talks to printers: the CUPS tools "lp", "lpstat" and "ipptool", each
// run as a child process with an argument vector. "lp" only queues a file: its answer names
// the CUPS job, which is then followed until CUPS reports it completed, cancelled or aborted.
// "driver_macos" is the name the rest of the program knows the printer driver by; the
// driver itself is plain CUPS, the same on Linux as on macOS.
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
// operation by its label ("Druckerliste", "PDF-Druck", "ZPL-Direktdruck"). The known
// answers of CUPS are told in German with what to do; the tool's own text is logged.
Result<std::string> run(const PreparedCommand& command, std::string_view label);
// Runs lp to hand a job to CUPS, lp ending with the application: the CUPS job id lp
// names, empty when it names none. An lp that did not end by itself (killed at its time
// limit or by a signal) may have handed the job over all the same: that is no failure,
// only CUPS can tell. A failure is lp's own refusal: CUPS does not have the job.
Result<std::string> hand_over(const PreparedCommand& command, std::string_view label);

// How a PDF meets the media: at its own size, or scaled to fit it.
enum class Scaling { none, fit };

std::vector<std::string> lp_pdf_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                          std::string_view media, std::string_view title,
                                          Scaling scaling = Scaling::none);

std::vector<std::string> lp_raw_arguments(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                          std::string_view title);

Result<std::vector<std::string>> list_printers();
// Each returns the CUPS job id from lp's answer ("Etiketten-12"), empty when lp named none
// (see hand_over: also when lp was killed before it answered).
Result<std::string> print_pdf_media(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                    std::string_view media, std::string_view title, Scaling scaling = Scaling::none,
                                    std::chrono::milliseconds time_limit = kToolTimeLimit);
// Any PDF (labels and A4 documents) at its size, titled "Verkaufsetikett".
Result<std::string> print_pdf(const std::optional<std::string>& printer, const std::filesystem::path& file,
                              float width_mm, float height_mm);
// The file unchanged ("-o raw"), for ZPL.
Result<std::string> print_raw(const std::optional<std::string>& printer, const std::filesystem::path& file,
                              std::string_view title = "Verkaufsetikett (ZPL)",
                              std::chrono::milliseconds time_limit = kToolTimeLimit);

// "request id is Etiketten-12 (1 file(s))" (or lp's German "Anfrage-ID ist Etiketten-12 (1
// Datei(en))") gives "Etiketten-12"; empty when there is none.
std::string request_id(std::string_view lp_output);
// The number after the last "-" of a request id, or none.
std::optional<std::int64_t> job_number(std::string_view request_id);

// One job as the scheduler reports it.
struct CupsJob {
  std::int64_t id = 0;
  std::string state;    // "pending", "pending-held", "processing", "processing-stopped", "canceled",
                        // "aborted", "completed"
  std::string title;    // the job's name
  std::string reasons;  // job-state-reasons, comma-separated
  std::string printer;  // the destination's name
  // Seconds since 1970 when CUPS took the job; 0 when unknown. CUPS drops the name (and
  // this time) of a finished job from its lists once it unloads it from memory, so the
  // title may then be empty; job_attributes reads them back.
  std::int64_t created = 0;
  std::int64_t completed = 0;  // when it finished, 0 when it has not (or unknown)
};
// Every job of this user the scheduler still knows from that job number on, finished ones
// included. CUPS keeps hundreds of finished jobs; asking only from the oldest job still
// followed keeps the scheduler's answer short while it starts the next label.
Result<std::vector<CupsJob>> list_jobs(std::int64_t first_job_id = 1);
// One job by its number, with the name and times CUPS keeps in its files; none when the
// scheduler does not know the number (any more).
Result<std::optional<CupsJob>> job_attributes(std::int64_t job_id);
// Reads ipptool's CSV answer (header line, one line per job).
std::vector<CupsJob> parse_jobs_csv(std::string_view csv);

struct PrinterState {
  bool enabled = true;    // false: paused ("cupsdisable")
  bool accepting = true;  // false: refuses new jobs ("cupsreject")
  std::string message;    // the line CUPS gives with a paused printer, if any
};
// The media the destination is set up with (its default media); none when the queue names
// none (a raw queue) or the scheduler does not know the destination.
Result<std::optional<media_fit::MediaSize>> media_size(const std::string& printer);

// The folder of this process's ipptool request files: made on first use with mode 0700 in
// XDG_RUNTIME_DIR (else the temporary folder), removed when the process ends.
Result<std::filesystem::path> request_folder();
// Writes a new file (mode 0600); fails when anything, a link included, is there already.
Status write_exclusive(const std::filesystem::path& path, std::string_view body);

// Every destination's state from "lpstat -p -a", by name.
Result<std::vector<std::pair<std::string, PrinterState>>> printer_states();
std::vector<std::pair<std::string, PrinterState>> parse_printer_states(std::string_view lpstat_output);

}  // namespace parvello::printing::driver_macos
