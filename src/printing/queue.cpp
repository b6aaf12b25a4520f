#include "printing/queue.hpp"

#include "app/app_handle.hpp"

namespace parvello::printing::queue {

void spawn(app::AppHandle&) {}

}  // namespace parvello::printing::queue
