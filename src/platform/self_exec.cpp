/*
 * Records the program's path and arguments at start, and later replaces the process with whatever
 * file then lies at that path. An empty path means it is unknown, and both exec functions report
 * that as text.
 */
#include "platform/self_exec.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvello::platform {

SelfProcess record_self(int argc, char** argv) {
  SelfProcess self;
  std::error_code ec;
  self.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The fallback resolves argv[0] against the current directory: "./app" started in "/opt" gives
  // "/opt/./app".
  if (ec && argc > 0) self.executable = std::filesystem::absolute(argv[0], ec);
  for (int i = 0; i < argc; ++i) self.argv.emplace_back(argv[i]);
  return self;
}

namespace {

std::string failed_text(const SelfProcess& self, int error) {
  return "Neustart fehlgeschlagen (" + std::string(std::strerror(error)) + "): " + self.executable.string();
}

}  // namespace

std::optional<std::string> exec_blocker(const SelfProcess& self) {
  if (self.executable.empty()) return "Neustart nicht möglich: Programmpfad unbekannt.";
  if (::access(self.executable.c_str(), X_OK) != 0) return failed_text(self, errno);
  return std::nullopt;
}

std::string exec_self(const SelfProcess& self) {
  if (self.executable.empty()) return "Neustart nicht möglich: Programmpfad unbekannt.";
  std::vector<char*> args;
  // The pointers borrow from `self`, which must stay unchanged until execv. With no recorded
  // arguments the path itself serves as the program name.
  for (const auto& a : self.argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(self.executable.c_str()));
  args.push_back(nullptr);
  ::execv(self.executable.c_str(), args.data());
  return failed_text(self, errno);
}

}  // namespace parvello::platform
