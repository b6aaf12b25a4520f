#pragma once

namespace parvello::app {
class AppHandle;
}

namespace parvello::printing::queue {

// Starts the print-queue worker, detached on the async runtime.
void spawn(app::AppHandle& app);

}  // namespace parvello::printing::queue
