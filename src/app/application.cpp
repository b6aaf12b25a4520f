/*
 * Takes over the runtime, opener and event sink, and on shutdown ends the runtime before the
 * database.
 */
#include "app/application.hpp"

#include "runtime/runtime.hpp"

namespace parvello::app {

Application::Application(std::unique_ptr<runtime::Runtime> runtime, std::unique_ptr<platform::Opener> opener,
                         EventSink sink)
    : runtime_(std::move(runtime)), opener_(std::move(opener)), sink_(std::move(sink)) {}

bool Application::shutdown(std::chrono::milliseconds limit) {
  if (!runtime_->shutdown(limit)) return false;
  // From here on db_state() gives null, so a later db() ends the program.
  db_.reset();
  return true;
}

}  // namespace parvello::app
