#pragma once
#include <string>

namespace parvello::platform {

// The computer's host name as valid UTF-8 and trimmed, or "unbekanntes-geraet".
std::string device_name();

}  // namespace parvello::platform
