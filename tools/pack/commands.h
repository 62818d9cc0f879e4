#pragma once
// The commands of daltoven-pack. Each takes its arguments after the command word and returns
// the exit code; a bad command line raises EUsageError, bad input raises Exception.

#include "platform/cmdline.h"

#include <iosfwd>

int BuildCommand(const TArguments& args, std::ostream& out, std::ostream& err);
int StampCommand(const TArguments& args, std::ostream& out, std::ostream& err);
int ShowCommand(const TArguments& args, std::ostream& out, std::ostream& err);
int ExtractCommand(const TArguments& args, std::ostream& out, std::ostream& err);
