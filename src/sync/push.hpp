#pragma once

namespace parvello::app {
class AppHandle;
}

namespace parvello::sync::push {

// Starts the relay push listener, detached on the async runtime.
void spawn(app::AppHandle& app);

}  // namespace parvello::sync::push
