// The one main of every test program: an application object for timers, the message pump and,
// where the program needs them, pixmaps or widgets (on the offscreen platform, so no display is
// needed). The build picks the application class; see tests/CMakeLists.txt.
#if defined(DV_TEST_APPLICATION_QApplication)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(DV_TEST_APPLICATION_QGuiApplication)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#elif defined(DV_TEST_APPLICATION_QCoreApplication)
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#else
#error "Build the test main with DV_TEST_APPLICATION_<class> defined."
#endif

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // What Qt would fall back to anyway, without its warning in every test's output.
        const std::string runtime = "/tmp/runtime-" + std::to_string(getuid());
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    }
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
