#include "tests/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

void PrepareTestEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // What Qt would fall back to anyway, without its warning in every test's output.
        const std::string runtime = "/tmp/runtime-" + std::to_string(getuid());
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    }
}
