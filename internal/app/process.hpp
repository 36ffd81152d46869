#pragma once
// The nookery process: settings, container, schema, reminder digest, HTTP application, then
// serve until killed.

#include "internal/services/env/command_line.hpp"

namespace nookery::app {

// Serves until the process is killed. Any failure on the way writes one log line and ends the
// process with status 1.
int Run(const services::env::CommandLine& command_line);

}  // namespace nookery::app
