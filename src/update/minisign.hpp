#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Checks minisign signatures: the Ed25519 key of a public-key file, the prehashed
// ("ED", BLAKE2b-512 of the file) or legacy ("Ed") signature, and the global signature
// over the trusted comment. Errors are German texts for the page.
namespace parvello::update {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `file_base64` is the Base64 of the whole public-key file (comment line and key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_base64);
// The text of a .minisig file.
std::expected<Signature, std::string> parse_signature(std::string_view minisig);

// Verifies the file at path against key and signature, and that the trusted comment
// names `version` ("version:0.1.8"), so an older signed build cannot pass as this one.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& path, std::string_view version);

}  // namespace parvello::update
