/*
 * Decodes minisign keys and signatures into fixed-size arrays and checks a file on disk against
 * them with libsodium. The two parsers check prefixes, sizes and algorithm letters, so verify_file
 * can rely on the layout and just compares and verifies. It goes from key id to file signature to
 * the signature over the comment, and reads the version from that comment last, once it is proven
 * genuine. Failures come back as German texts in the expected's error.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace parvello::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kBadSignature = "Update-Signatur unlesbar.";

// Runs sodium_init once per process, however many threads arrive together. Both from_base64 and
// verify_file call it, so callers need no set-up step.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] { [[maybe_unused]] int r = sodium_init(); });
}

std::expected<std::vector<std::uint8_t>, std::string> from_base64(std::string_view text) {
  sodium_ready();
  // Decoded bytes are fewer than Base64 characters, so the input length is a sufficient upper
  // bound; the resize below cuts it to the real length.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  // With null for the ignore set and the end pointer, blanks, line breaks or trailing characters
  // make the decoding fail instead of being skipped. The ORIGINAL variant expects padding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("kein Base64"));
  out.resize(len);
  return out;
}

// The lines of a text without their line ends (LF or CRLF).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // a final line end adds no empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Compares whole words separated by blanks or tabs. In "timestamp:1 version:0.1.10" a search for
// 0.1.1 fails, because the word must equal "version:0.1.1" and not merely begin with it.
bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  while (!comment.empty()) {
    auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    auto end = comment.find_first_of(" \t");
    if (comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return false;
}

bool ed25519_ok(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* msg, std::size_t len,
                const PublicKey& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.key.data()) == 0;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_base64) {
  constexpr std::string_view kBadKey = "Update-Schlüssel unlesbar.";
  auto file = from_base64(file_base64);
  if (!file) return std::unexpected(std::string(kBadKey));
  // Named and kept until the return because the lines are views into it.
  const std::string text(file->begin(), file->end());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(std::string(kBadKey));
  auto raw = from_base64(lines[1]);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key, which fixes the copy offsets 2
  // and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string(kBadKey));
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view minisig) {
  auto lines = lines_of(minisig);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string(kBadSignature));
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes are 2 letters, 8 of key id and 64 of signature; the global signature is 64 bare
  // bytes. The sizes are checked before the fixed-length copies read them.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::unexpected(std::string(kBadSignature));
  Signature sig;
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) return std::unexpected(std::string(kBadSignature));
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix is cut off because the global signature covers just the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& path, std::string_view version) {
  sodium_ready();
  // Compared first so that a signature made with another key gets its own message rather than the
  // one for a changed file.
  if (sig.key_id != key.id)
    return std::unexpected(std::string("Update-Signatur stammt nicht vom Hersteller-Schlüssel."));

  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("Update-Datei nicht lesbar."));
  bool file_ok = false;
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashing in pieces of 1 MiB keeps memory use independent of the file size.
    std::vector<char> buf(1 << 20);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read normally comes up short and sets eof and fail, which ends the loop; gcount
      // still gives the bytes to hash, possibly 0.
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end also leaves the stream failed, so bad() is what tells a real read error
    // from it.
    if (in.bad()) return std::unexpected(std::string("Update-Datei nicht lesbar."));
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    file_ok = ed25519_ok(sig.signature, hash.data(), hash.size(), key);
  } else {
    // The legacy form signs the file itself, so it is read whole (the download is capped).
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(std::string("Update-Datei nicht lesbar."));
    std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // A file that shrank since file_size was asked gives a short read and is refused here.
    if (static_cast<std::uintmax_t>(in.gcount()) != size)
      return std::unexpected(std::string("Update-Datei nicht lesbar."));
    file_ok = ed25519_ok(sig.signature, content.data(), content.size(), key);
  }
  if (!file_ok) return std::unexpected(std::string("Update-Signatur ungültig: die Datei ist nicht die signierte."));

  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this very signature. A comment taken from another release's signature therefore
  // does not verify.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_ok(sig.global_signature, signed_comment.data(), signed_comment.size(), key))
    return std::unexpected(std::string("Update-Signatur ungültig: der signierte Kommentar wurde verändert."));
  // Must stay after the check above: until then the comment is unproven text.
  if (!names_version(sig.trusted_comment, version))
    return std::unexpected("Update-Signatur gehört nicht zu Version " + std::string(version) + ".");
  return {};
}

}  // namespace parvello::update
