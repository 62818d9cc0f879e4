#pragma once
// The command line of daltoven-flash-cli.

#include "platform/cmdline.h"

#include <optional>
#include <string>

// What to do after the user method has failed.
enum class TBootChoice {
    Ask,   // ask on the terminal; without one, as NoBoot
    Boot,  // go on by the boot method
    NoBoot // end the run
};

enum class TCliAction { Program, ListPorts, Help };

struct TCliOptions {
    TCliAction Action = TCliAction::Program;
    // The last --port given.
    std::string Port;
    // A package file or a release program; none: the program's own package.
    std::optional<std::string> Release;
    TBootChoice Boot = TBootChoice::Ask;
    // --list-ports --long: what each port is, beside its name.
    bool LongList = false;
};

// The arguments after the program name. Raises EUsageError with a message that names the
// fault.
TCliOptions ParseOptions(const TArguments& args);

extern const char* const CliHelpText;
