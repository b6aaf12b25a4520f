#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace parvello::testing_support {

// A gzip stream that inflates to `head`, `filler` times the blank and `tail`: a few hundred
// KiB on the wire for hundreds of MiB decoded.
std::string gzip_bomb(std::string_view head, std::size_t filler, std::string_view tail);

}  // namespace parvello::testing_support
