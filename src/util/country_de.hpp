#pragma once
#include <string>
#include <string_view>

namespace parvello::text {

// A country's German name in capitals for the last line of an address (DIN 5008):
// "AT" → "ÖSTERREICH". An unknown code is returned as it is.
std::string country_line_de(std::string_view iso_code);
// Whether the code names Germany, in any letter case: a domestic address has no country line.
bool is_germany(std::string_view iso_code);

}  // namespace parvello::text
