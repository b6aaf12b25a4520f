#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The data folder's edges as the seller meets them at start: a disk too full for the
// upgrade, a read-only folder, one the program may not write, a database that cannot be
// opened. Each is said in German, naming the folder and what to do.
namespace parvello::db::data_folder {

// What an upgrade of a database of `db_bytes` (file and log) needs free: the log holds a
// copy of every page a migration rewrites (at most the whole file), and the new indexes
// and tables grow the file by about half of it; a margin for the small files around.
std::uint64_t upgrade_space_needed(std::uint64_t db_bytes);
// The bytes free for this user on the file system holding `folder`; none when unknown.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

// "Für die Aktualisierung werden etwa 40 MB freier Platz gebraucht …".
std::string upgrade_space_text(std::uint64_t needed, std::optional<std::uint64_t> free,
                               const std::filesystem::path& folder);

// The folder's state before anything is opened: a read-only file system or a folder (or
// database file) the program may not write gives its text; none when writing may work.
std::optional<std::string> write_refusal(const std::filesystem::path& folder, const std::filesystem::path& file);

// SQLite's read-only, cannot-open and permission errors (primary result codes) and the
// file system's EROFS, EACCES and EPERM, worded for the folder; none for other errors.
std::optional<std::string> sqlite_refusal(int result_code, const std::filesystem::path& folder);
std::optional<std::string> system_refusal(const std::error_code& ec, const std::filesystem::path& folder);

std::string read_only_text(const std::filesystem::path& folder);
std::string permission_text(const std::filesystem::path& folder);
std::string cannot_open_text(const std::filesystem::path& folder);

}  // namespace parvello::db::data_folder
