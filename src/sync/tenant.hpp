#pragma once

namespace parvello::app {
class AppHandle;
}

namespace parvello::sync::tenant {

// Starts the relay registration, detached on the async runtime.
void spawn(app::AppHandle& app);

}  // namespace parvello::sync::tenant
