#include <cstdio>

#include "platform/shell.hpp"

namespace parvello::platform {

int run_shell(const config::AppConfig&, const ShellOptions&, SetupHook, CommandHandler) {
  std::fputs("Start der Anwendung fehlgeschlagen: kein Fenster\n", stderr);
  return 1;
}

}  // namespace parvello::platform
