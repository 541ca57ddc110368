#include <cstdio>
#include <cstdlib>

#include "shell/run.h"

int main() {
    int code = quorvel::shell::run();
    std::fflush(nullptr);
    // Background tasks are not waited for: ending the process ends them.
    std::_Exit(code);
}
