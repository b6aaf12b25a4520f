#pragma once
#include <memory>

#include "platform/opener.hpp"

namespace parvello::platform {

// Opens with the desktop's default applications through GIO and reveals files via
// the file manager's D-Bus interface. No shell is ever involved.
std::unique_ptr<Opener> make_gio_opener();

}  // namespace parvello::platform
