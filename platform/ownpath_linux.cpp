#include "platform/ownpath.h"

std::string OwnProgramPath() {
    // The kernel's link to the running image, not the name it was started by.
    return "/proc/self/exe";
}
