#pragma once
#include <string>
#include <string_view>

// Unicode-aware text steps that the byte-wise helpers of util/text cannot do.
namespace parvello::unicode {

// The Unicode White_Space property (what a scanner or a paste may put around a code).
bool is_white_space(char32_t c);

// Removes Unicode white space at both ends; invalid UTF-8 falls back to ASCII trimming.
std::string_view trim(std::string_view s);

// Upper-cases the characters whose full upper case is plain ASCII (a–z, ß → SS,
// ſ → S, ı → I and the Latin ligatures ﬀ ﬁ ﬂ ﬃ ﬄ ﬅ ﬆ); every other character is kept as
// it is. That is exact for deciding whether a text upper-cases to ASCII letters and digits.
std::string upper_ascii_folding(std::string_view s);

// Full Unicode upper-casing (ß → SS, é → É), locale-independent. Invalid UTF-8 is
// replaced first.
std::string upper(std::string_view s);

// Canonical composition (NFC): "e" + U+0301 becomes "é", so a font's precomposed glyph
// is found. Invalid UTF-8 is replaced first.
std::string nfc(std::string_view s);

}  // namespace parvello::unicode
