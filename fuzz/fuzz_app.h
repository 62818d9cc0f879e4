#pragma once
// The application object a fuzz target needs for timers, the message pump and image decoding,
// made once in LLVMFuzzerInitialize on the offscreen platform.

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

inline void StartFuzzApplication() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = "/tmp/runtime-" + std::to_string(getuid());
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    }
    // Never destroyed: libFuzzer ends the process with exit(), after which Qt's own globals
    // may already be gone. Qt keeps a reference to argc, so it lives as long.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}
