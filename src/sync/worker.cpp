/*
 * spawn has an empty body here and returns at once.
 */
#include "sync/worker.hpp"

#include "app/app_handle.hpp"

namespace parvello::sync::worker {

void spawn(app::AppHandle&) {}

}  // namespace parvello::sync::worker
