#pragma once

namespace quorvel::platform {

// Starts a new instance of the running program from the file it was started
// from (which an update may have replaced), without arguments, with this
// process's environment and none of its open files, and returns at once; the
// caller then ends this instance. Throws std::system_error when it cannot be
// started.
void start_new_instance();

}  // namespace quorvel::platform
