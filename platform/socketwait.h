#pragma once
// Waits for a socket that a library owns (a database connection) to become readable or
// writable, for at most a while, so that its caller can look at Ctrl-C and its deadline
// between two waits.

#include <chrono>

enum class TSocketWaitResult { Ready, TimedOut, Failed };

TSocketWaitResult WaitForSocket(int socket, bool forWriting, std::chrono::milliseconds limit);
