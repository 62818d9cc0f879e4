// The explanations of a port that cannot be opened, as Windows shows the causes: what to do
// for the two that users meet (the port is not there, or another program has it).
#include "cli/portdiag.h"

std::vector<std::string> PortOpenAdvice(const std::string&, TComPortErrorKind kind) {
    switch (kind) {
    case TComPortErrorKind::NotFound:
        return MissingPortAdvice(EnumComPorts());
    case TComPortErrorKind::Busy:
        return {"Another program has the port open: a terminal program, another instance of this "
                "one, or a phone or modem tool. Close it, or end it, and try again; if none is "
                "running, unplug the adapter and plug it in again."};
    default:
        return {};
    }
}
