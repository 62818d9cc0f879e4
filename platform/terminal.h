#pragma once
// The terminal a console program runs in: whether a standard stream is one, how wide it is,
// and reading standard input byte by byte.

#include <cstddef>
#include <cstdio>

enum class TStandardStream { Input, Output, Error };

// True when the stream is a terminal (a console on Windows), not a file or a pipe.
bool IsTerminal(TStandardStream stream);
bool IsTerminal(std::FILE* stream);

// The columns of the terminal the stream writes to; fallback when it is none.
int TerminalWidth(std::FILE* stream, int fallback);

// Reads at most size bytes of standard input as they come. Returns how many were read, 0 at
// its end, -1 on an error; a read a signal interrupted is tried again.
long ReadStandardInput(char* bytes, std::size_t size);

// A window program on Windows starts without a console: what it prints for --help, --version
// or a wrong command line would be lost. This attaches it to the console of the program that
// started it (a command prompt), where there is one and standard output and error lead
// nowhere else. Nothing to do elsewhere.
void UseParentConsoleForText();
