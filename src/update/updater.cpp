/*
 * Asks a feed for a newer release and replaces the installed executable with the downloaded one.
 * Updater::check stores the offer it found, and download_and_install passes a copy of it to
 * install, provided the caller names the same version. install streams the body into a locked
 * temporary file beside the program, syncs and verifies it, and then renames it over the old file.
 * A mutex guards the stored offer and an atomic flag keeps out a second install, so neither the
 * feed request nor the download holds the mutex.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/log.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"
#include "util/text.hpp"

namespace parvello::update {
namespace {

constexpr std::string_view kTarget = "parvello_lib::update";

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again.
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// A missing member and one of another type, null included, both give nullopt. read_offer turns
// that into an error for version, url and signature, and into an absent field for date and notes.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Offer> read_offer(std::string_view body) {
  auto j = net::parse_json_body(body);
  if (!j || !j->is_object())
    return fail_message("Update-Feed unlesbar: " + (j ? std::string("kein Objekt") : j.error()));
  Offer o;
  auto version = text_member(*j, "version");
  auto url = text_member(*j, "url");
  auto signature = text_member(*j, "signature");
  // The version must parse here, since is_newer would treat an unreadable one as "not newer" and
  // hide the broken feed.
  if (!version || !parse_version(*version)) return fail_message("Update-Feed unlesbar: keine Version X.Y.Z");
  if (!url || !signature) return fail_message("Update-Feed unlesbar: Adresse oder Signatur fehlt");
  o.info.version = *version;
  o.info.date = text_member(*j, "pub_date");
  o.info.body = text_member(*j, "notes");
  o.url = *url;
  o.signature = *signature;
  return o;
}

// For "app" this gives ".app.update-". TempFile creates names with it and remove_stale_downloads
// searches by it, so both must keep using this function and the suffix length below.
std::string temp_prefix(const std::filesystem::path& installed) {
  return "." + installed.filename().string() + ".update-";
}
constexpr std::size_t kTempSuffixLength = 6;  // mkostemp's XXXXXX

// The temporary file of one download; removed unless it was put in place. It stays locked
// while it is open, so the start-up clean-up of another run never takes a live download.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& beside) {
    // The file lies in the program's own folder so that the final rename stays within one
    // directory and need not copy across file systems.
    std::string tmpl = (beside.parent_path() / (temp_prefix(beside) + std::string(kTempSuffixLength, 'X'))).string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    // path_ stays empty on failure, so the destructor has nothing to unlink; callers recognise the
    // failure by fd() < 0.
    if (fd_ < 0) return;
    path_ = tmpl;
    (void)::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~TempFile() {
    // Removed before the descriptor (and the lock) goes, so no clean-up sees it unlocked.
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool sync() const { return fd_ < 0 || ::fsync(fd_) == 0; }
  // Called after the rename, when the temporary name no longer belongs to this object and must not
  // be unlinked.
  void keep() { kept_ = true; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same bytes are tried again. A
      // short write is handled by removing what was taken and looping.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string feed_url(const Feed& feed) {
  std::string url = feed.endpoint;
  // Values are escaped before insertion, so a character such as "/" or "+" in one of them cannot
  // change the structure of the URL.
  replace_all(url, "{{target}}", net::escape(feed.target));
  replace_all(url, "{{arch}}", net::escape(feed.arch));
  replace_all(url, "{{current_version}}", net::escape(feed.current_version));
  return url;
}

Result<std::optional<Offer>> check(const Feed& feed, std::chrono::milliseconds timeout) {
  const std::string url = feed_url(feed);
  if (!net::allows_credentials(url)) return fail_message("Update-Adresse abgelehnt (nur https): " + url);
  net::Limits limits;
  limits.total_timeout = timeout;
  auto res = net::send(net::Request::get(url), limits);
  if (!res) return fail_message(net::failure_text(net::kUpdateServer, res.error()) + ".");
  if (res->status == 204) return std::optional<Offer>{};
  if (res->status != 200)
    return fail_message("Update-Prüfung fehlgeschlagen (HTTP " + net::status_text(res->status) + ")");
  auto offer = read_offer(res->body);
  if (!offer) return fail(offer.error());
  // An offer of the running version or an older one gives the same empty result as a 204, so
  // callers have one case for "no update".
  if (!is_newer(offer->info.version, feed.current_version)) return std::optional<Offer>{};
  return std::optional<Offer>{std::move(*offer)};
}

Status install(const Offer& offer, std::string_view pubkey, const std::filesystem::path& installed,
               const ProgressSink& progress, std::uint64_t max_bytes) {
  // Key, signature and address are checked before any file is created or any request sent, so a
  // malformed offer costs no download.
  auto key = parse_public_key(pubkey);
  if (!key) return fail_message(key.error());
  auto sig = parse_signature(offer.signature);
  if (!sig) return fail_message(sig.error());
  if (!net::allows_credentials(offer.url)) return fail_message("Update-Adresse abgelehnt (nur https): " + offer.url);

  // The mode is taken before the download and applied to the new file later; a missing program
  // ends the install here.
  struct stat installed_stat {};
  if (::stat(installed.c_str(), &installed_stat) != 0)
    return fail_message("Installierte Programmdatei nicht gefunden: " + installed.string());
  // From here on each early return runs the destructor, which removes the temporary file.
  TempFile temp(installed);
  if (temp.fd() < 0)
    return fail_message(
        text::cat("Update kann nicht neben dem Programm abgelegt werden (", std::strerror(errno), ")."));

  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> stop_reason;
  net::Limits limits;
  limits.connect_timeout = std::chrono::seconds(20);
  // A big download on a slow line may take long, so a stalled transfer is bounded by speed, not by
  // a total time as in check.
  limits.low_speed_bytes = 1;
  limits.low_speed_time = std::chrono::seconds(60);
  auto status = net::download(
      net::Request::get(offer.url), limits,
      [&](const net::BodyStart& start) {
        if (start.status != 200) return;
        announced = start.content_length;
        progress(Json{{"event", "Started"}, {"data", {{"content_length", announced}}}});
      },
      [&](long http_status, std::string_view piece) {
        if (http_status != 200) return true;  // the error body is not kept
        received += piece.size();
        // Tested before writing, so the excess piece never reaches the disk. With 1000 bytes
        // announced and 900 received, a piece of 200 makes 1100 and stops the download.
        if (received > max_bytes || (announced && received > *announced)) {
          stop_reason = "Update-Download zu groß.";
          return false;
        }
        if (!write_all(temp.fd(), piece)) {
          stop_reason = text::cat("Update kann nicht gespeichert werden (", std::strerror(errno), ").");
          return false;
        }
        progress(Json{{"event", "Progress"}, {"data", {{"chunk_length", piece.size()}}}});
        return true;
      });
  // Looked at before status, because an abort by the callback has its exact reason here and would
  // otherwise be reported as a network failure.
  if (stop_reason) return fail_message(*stop_reason);
  if (!status)
    return fail_message("Update-Download abgebrochen: " + net::failure_text(net::kUpdateServer, status.error()) + ".");
  if (*status != 200) return fail_message("Update-Download fehlgeschlagen (HTTP " + net::status_text(*status) + ")");
  // Too many bytes were already stopped in the callback, so this catches a body that ended early.
  // Without an announced length, a cut file is left to the signature check.
  if (announced && received != *announced) return fail_message("Update-Download unvollständig.");
  // The contents go to disk before the rename; otherwise a crash could leave the program's name on
  // an incomplete file.
  if (!temp.sync()) return fail_message("Update kann nicht gespeichert werden.");
  // Marks the end of the download, not of the install: verification, chmod or rename can still
  // fail after this event.
  progress(Json{{"event", "Finished"}});

  // Reads the file back from its path, so what is verified is what was stored. It must come before
  // the rename.
  if (auto ok = verify_file(*key, *sig, temp.path(), offer.info.version); !ok) return fail_message(ok.error());
  // mkostemp creates the file with mode 0600, which could not be executed. The mask drops the file
  // type bits: 0100755 becomes 0755.
  if (::chmod(temp.path().c_str(), installed_stat.st_mode & 07777) != 0)
    return fail_message(text::cat("Update kann nicht ausführbar gemacht werden (", std::strerror(errno), ")."));
  // The rename swaps the name in one step, so there is no moment without a program file. A process
  // running the old one keeps its open file.
  if (::rename(temp.path().c_str(), installed.c_str()) != 0)
    return fail_message(text::cat("Update kann nicht installiert werden (", std::strerror(errno), ")."));
  temp.keep();
  logging::info(kTarget, "Update auf Version " + offer.info.version + " installiert");
  return {};
}

std::size_t remove_stale_downloads(const std::filesystem::path& installed) {
  const std::string prefix = temp_prefix(installed);
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(installed.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Prefix and exact length must both fit: for "app" that is 12 + 6 = 18 characters, so a longer
    // name with the same beginning is left alone.
    if (name.size() != prefix.size() + kTempSuffixLength || !name.starts_with(prefix)) continue;
    // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
    // loop.
    std::error_code type_ec;
    // is_regular_file follows links, hence the second test; O_NOFOLLOW below covers a link put
    // there in between.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A download that still runs holds its lock; only a left-over file can be taken.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0) {
      ++removed;
      logging::info(kTarget, "Liegengebliebene Update-Datei entfernt: " + it->path().string());
    }
    ::close(fd);
  }
  return removed;
}

Updater::Updater(Feed feed, std::string pubkey, std::filesystem::path installed)
    : feed_(std::move(feed)), pubkey_(std::move(pubkey)), installed_(std::move(installed)) {}

Result<std::optional<UpdateInfo>> Updater::check(std::chrono::milliseconds timeout) {
  auto found = update::check(feed_, timeout);
  if (!found) return fail(found.error());
  // Taken after the request, so a slow feed does not block other users of offer_. An empty answer
  // clears an earlier offer, while a failed check returned above and leaves it.
  std::lock_guard lock(mutex_);
  offer_ = std::move(*found);
  if (!offer_) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>{offer_->info};
}

Status Updater::download_and_install(std::string_view version, const ProgressSink& progress) {
  // exchange sets the flag and reads the old value in one step, so of two simultaneous calls just
  // one gets past. Done clears it on every later return.
  if (installing_.exchange(true)) return fail_message("Ein Update wird bereits installiert.");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};
  std::optional<Offer> offer;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the lock is free during the download and a check can replace offer_ without
    // affecting this install.
    offer = offer_;
  }
  // The caller names the version it was shown; if a later check stored a different one, nothing is
  // installed.
  if (!offer || offer->info.version != version)
    return fail_message("Kein Update-Angebot für Version " + std::string(version) +
                        " — bitte zuerst nach Updates suchen.");
  auto installed = install(*offer, pubkey_, installed_, progress);
  if (!installed) {
    logging::warn(kTarget,
                  "Update auf Version " + offer->info.version + " fehlgeschlagen: " + installed.error().text());
    return installed;
  }
  std::lock_guard lock(mutex_);
  // Dropped after success, so installing again needs a new check. After a failure the offer stays
  // and can be retried.
  offer_.reset();
  return {};
}

}  // namespace parvello::update
