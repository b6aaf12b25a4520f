/*
 * Opens the database file, completes its data on the bare connection and only then wraps it in the
 * db::Db that callers get. A failure in either step is returned as the error, so no caller
 * receives a database that was opened but not completed.
 */
#include "app/open_data.hpp"

#include "app/older_versions.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace parvello::app {
namespace {
constexpr std::string_view kLog = "parvello_lib::app::open_data";
}  // namespace

Result<std::unique_ptr<db::Db>> open_data(const std::filesystem::path& data_dir, const db::OpenHooks& hooks) {
  auto conn = db::open(data_dir / "parvello.db", hooks);
  if (!conn) return fail(std::move(conn.error()));
  auto done = older_versions::complete(**conn);
  if (!done) return fail(std::move(done.error()));
  // A start that only filled in written_by logs nothing.
  if (done->invoice_charges > 0 || done->issued_taxes > 0 || done->released_accounts > 0)
    logging::info(kLog, text::cat("Von einer älteren Version ergänzt: ", done->invoice_charges,
                                  " Versandkosten-Zuordnungen von Rechnungen, ", done->issued_taxes,
                                  " Steuerangaben älterer Rechnungen, ", done->released_accounts,
                                  " eBay-Konten ohne eigenes Token als nicht verbunden markiert"));
  return std::make_unique<db::Db>(std::move(*conn));
}

}  // namespace parvello::app
