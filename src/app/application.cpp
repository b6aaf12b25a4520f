#include "app/application.hpp"

namespace parvello::app {

Application::Application(std::unique_ptr<runtime::Runtime> runtime, std::unique_ptr<platform::Opener> opener,
                         EventSink sink)
    : runtime_(std::move(runtime)), opener_(std::move(opener)), sink_(std::move(sink)) {}

}  // namespace parvello::app
