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

#include "tests/environment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PrepareTestEnvironment();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
