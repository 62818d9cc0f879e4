#pragma once
// The message of the Exception a call raises; "done" when it raises none.

#include "platform/exceptions.h"

#include <string>

template <typename Call> std::string MessageOf(Call call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "done";
}
