#include "sync/push.hpp"

#include "app/app_handle.hpp"

namespace parvello::sync::push {

void spawn(app::AppHandle&) {}

}  // namespace parvello::sync::push
