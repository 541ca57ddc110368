#pragma once

namespace quorvel::shell {

// Start-up: loads ".env", wires the modules, builds the configuration,
// opens the log and the database, creates the overlay, runs the setup step
// and then the window event loop. Returns the process's exit code.
int run();

}  // namespace quorvel::shell
