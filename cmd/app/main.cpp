// The nookery process: reads the command line and hands over to the app module.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "internal/app/process.hpp"
#include "internal/services/env/command_line.hpp"

namespace {

// Every local time of the process is UTC, whatever zone the host is set to; done during static
// initialisation so that nothing earlier can read another zone.
const bool kProcessZoneIsUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  (void)kProcessZoneIsUtc;
  auto command_line = nookery::services::env::ParseCommandLine(argc, argv);
  if (!command_line) {
    std::fputs(command_line.error().output.c_str(), stderr);
    return command_line.error().status;
  }
  return nookery::app::Run(*command_line);
}
