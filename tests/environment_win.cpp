/*
 * Chooses Qt's offscreen platform unless QT_QPA_PLATFORM already names one.
 */
#include "tests/environment.h"

#include <cstdlib>

void PrepareTestEnvironment() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        _putenv_s("QT_QPA_PLATFORM", "offscreen");
}
