/*
 * Copies the C library's strerror text for the number into a string.
 */
#include "platform/syserror.h"

#include <cstring>

std::string SystemErrorText(unsigned long error) {
    return std::strerror(static_cast<int>(error));
}
