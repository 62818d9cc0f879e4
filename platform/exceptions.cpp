/*
 * Builds a serial port error's message from its text and error number.
 */
#include "platform/exceptions.h"

EComPort::EComPort(const std::string& text, int errorCode, TComPortErrorKind kind)
    : Exception(text + " (win error code: " + std::to_string(errorCode) + ")"),
      FErrorCode(errorCode), FKind(kind) {}
