#pragma once
#include <string_view>

// Where the view may go: only the app's own page stays in the window.
namespace parvello::platform::navigation {

enum class Decision { Stay, OpenOutside, Refuse };

// The app's own addresses stay; web, mail and phone links go to the system's
// default application; every other address is refused.
Decision decide(std::string_view uri);

}  // namespace parvello::platform::navigation
