#include "sync/tenant.hpp"

#include "app/app_handle.hpp"

namespace parvello::sync::tenant {

void spawn(app::AppHandle&) {}

}  // namespace parvello::sync::tenant
