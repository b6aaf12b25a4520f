#pragma once

namespace parvello::app {
class AppHandle;
}

namespace parvello::sync::worker {

// Starts the order-sync worker, detached on the async runtime.
void spawn(app::AppHandle& app);

}  // namespace parvello::sync::worker
