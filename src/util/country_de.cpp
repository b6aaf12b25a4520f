/*
 * Turns a two-letter country code into the German name for an address, using a fixed table, and
 * tells whether a code means Germany.
 */
#include "util/country_de.hpp"

#include <array>
#include <utility>

namespace parvello::text {
namespace {

// Searched from front to back, so the order does not matter. GB and UK both lead to the same name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 58> kNames{{
    {"AD", "ANDORRA"},
    {"AT", "ÖSTERREICH"},
    {"AU", "AUSTRALIEN"},
    {"BA", "BOSNIEN UND HERZEGOWINA"},
    {"BE", "BELGIEN"},
    {"BG", "BULGARIEN"},
    {"BR", "BRASILIEN"},
    {"CA", "KANADA"},
    {"CH", "SCHWEIZ"},
    {"CN", "CHINA"},
    {"CY", "ZYPERN"},
    {"CZ", "TSCHECHIEN"},
    {"DE", "DEUTSCHLAND"},
    {"DK", "DÄNEMARK"},
    {"EE", "ESTLAND"},
    {"ES", "SPANIEN"},
    {"FI", "FINNLAND"},
    {"FR", "FRANKREICH"},
    {"GB", "VEREINIGTES KÖNIGREICH"},
    {"GR", "GRIECHENLAND"},
    {"HR", "KROATIEN"},
    {"HU", "UNGARN"},
    {"IE", "IRLAND"},
    {"IL", "ISRAEL"},
    {"IS", "ISLAND"},
    {"IT", "ITALIEN"},
    {"JP", "JAPAN"},
    {"KR", "SÜDKOREA"},
    {"LI", "LIECHTENSTEIN"},
    {"LT", "LITAUEN"},
    {"LU", "LUXEMBURG"},
    {"LV", "LETTLAND"},
    {"MC", "MONACO"},
    {"MD", "MOLDAU"},
    {"ME", "MONTENEGRO"},
    {"MK", "NORDMAZEDONIEN"},
    {"MT", "MALTA"},
    {"MX", "MEXIKO"},
    {"NL", "NIEDERLANDE"},
    {"NO", "NORWEGEN"},
    {"NZ", "NEUSEELAND"},
    {"PL", "POLEN"},
    {"PT", "PORTUGAL"},
    {"RO", "RUMÄNIEN"},
    {"RS", "SERBIEN"},
    {"SE", "SCHWEDEN"},
    {"SG", "SINGAPUR"},
    {"SI", "SLOWENIEN"},
    {"SK", "SLOWAKEI"},
    {"SM", "SAN MARINO"},
    {"TR", "TÜRKEI"},
    {"UA", "UKRAINE"},
    {"UK", "VEREINIGTES KÖNIGREICH"},
    {"US", "VEREINIGTE STAATEN"},
    {"VA", "VATIKANSTADT"},
    {"AL", "ALBANIEN"},
    {"XK", "KOSOVO"},
    {"ZA", "SÜDAFRIKA"},
}};

}  // namespace

bool is_germany(std::string_view code) {
  // Setting bit 0x20 maps "D" (0x44) to "d" (0x64). The size test comes first and guards the two
  // index accesses.
  return code.size() == 2 && (code[0] | 0x20) == 'd' && (code[1] | 0x20) == 'e';
}

std::string country_line_de(std::string_view code) {
  std::string upper(code);
  // Changes just a to z, independent of the locale, so "at" finds AT and bytes outside ASCII stay
  // as they are.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& [iso, name] : kNames)
    if (iso == upper) return std::string(name);
  // Returns the caller's spelling, not the capitals: "xx" stays "xx", and an empty code gives an
  // empty line.
  return std::string(code);
}

}  // namespace parvello::text
