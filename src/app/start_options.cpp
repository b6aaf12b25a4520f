/*
 * Reads the arguments into StartOptions, beginning with the built-in endpoints and replacing just
 * those an argument names. The first bad value ends parsing with a German message, and unknown
 * arguments are passed over. When an option is repeated, the last one wins.
 */
#include "app/start_options.hpp"

#include "config/endpoints.hpp"
#include "net/http_client.hpp"

namespace parvello::app {
namespace {

// "--name=VALUE" → VALUE; none for other arguments.
std::optional<std::string_view> option_value(std::string_view arg, std::string_view name) {
  // The "=" must follow the name directly: "--update-feedX=1" gives none, while "--update-feed="
  // gives an empty value that still goes through the loopback check.
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return std::nullopt;
  return arg.substr(name.size() + 1);
}

// A loopback base for a fake service, without a trailing "/".
std::expected<std::string, std::string> loopback_base(std::string_view option, std::string_view value) {
  if (!net::is_loopback(value))
    return std::unexpected("Startoption " + std::string(option) +
                           ": nur http(s)-Adressen auf 127.0.0.1, ::1 oder localhost sind erlaubt.");
  std::string base(value);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

Endpoints default_endpoints() { return Endpoints{std::string(config::kSendcloudApiBase)}; }

std::expected<StartOptions, std::string> parse_start_options(std::span<const std::string_view> args) {
  StartOptions options;
  for (std::string_view arg : args) {
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--hardware-acceleration") {
      options.hardware_acceleration = true;
    } else if (auto v = option_value(arg, "--sendcloud-base")) {
      auto base = loopback_base("--sendcloud-base", *v);
      if (!base) return std::unexpected(base.error());
      options.endpoints.sendcloud_base = std::move(*base);
    } else if (arg == "--sendcloud-base") {
      // Without this branch the bare name would pass as an unknown argument and the program would
      // quietly keep the built-in address.
      return std::unexpected(std::string("Startoption --sendcloud-base braucht eine Adresse: --sendcloud-base=URL"));
    } else if (auto feed = option_value(arg, "--update-feed")) {
      auto base = loopback_base("--update-feed", *feed);
      if (!base) return std::unexpected(base.error());
      // Holds the full address with the path appended, unlike sendcloud_base, which stays a bare
      // base.
      options.endpoints.update_feed = *base + std::string(config::kUpdatePath);
    } else if (arg == "--update-feed") {
      return std::unexpected(std::string("Startoption --update-feed braucht eine Adresse: --update-feed=URL"));
    }
  }
  return options;
}

}  // namespace parvello::app
