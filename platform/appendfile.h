#pragma once
// Files that records are appended to: whole lines or nothing, and a log shared between
// stations under a lock.

#include "platform/filehandle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A regular file open for appending (and reading its last byte).
class TAppendFile {
public:
    // Opens the file (created when missing) without blocking, and only a regular file: a
    // FIFO would block and a device is no record. Raises Exception ("Cannot open the <what>
    // <path>: ...") otherwise.
    TAppendFile(const std::string& path, const std::string& what);

    // Appends bytes, whole or not at all: after a failure (a full disk) the part that went in
    // is cut off again. Returns "", or the system's text of the failure. Meant for files only
    // this writer appends to at the time (under the lock, or its own).
    std::string AppendWhole(const std::string& bytes);

    // The advisory lock that writers of a shared file take for each line. TryLock returns
    // Locked, Held (someone else has it) or Failed (with the system's text in error).
    enum class TLock { Locked, Held, Failed };
    TLock TryLock(std::string& error);
    void Unlock();

    // True while the path still names this file: not renamed away or deleted meanwhile.
    bool StillAt(const std::string& path) const;
    // The size in bytes; false with the system's text in error when it cannot be read.
    bool Size(std::int64_t& size, std::string& error) const;
    // True when the file is empty or its last byte (at size - 1) ends a line.
    bool EndsWithLineBreak(std::int64_t size) const;
    // Makes what was written durable; false with the system's text in error. A failure cuts
    // the file back to size, taking out what cannot be trusted to be stored.
    bool Store(std::int64_t size, std::string& error);

private:
    TFileOwner FFile;
};

// How long a line waits for another writer's lock, and what ends the wait sooner.
struct TLogLockWait {
    std::chrono::milliseconds Limit{5000};
    // Asked while waiting; true gives up.
    std::function<bool()> Cancelled;
    // Told once when a line has to wait, so that someone can say so.
    std::function<void()> Waiting;
};

// A record file that stations append to, one line per unit. Each line goes in with one write
// under an exclusive lock and is flushed to the disk before the lock goes, so two stations on
// the same file never interleave within a line; a line cut short by a crash or a power cut is
// ended before the next one, so the two are never merged. The file is opened by its path for
// each line, so a log rotated or deleted between two lines gets the next one at its path.
class TAppendLog {
public:
    // Checks that the file can be opened (creates it when missing); raises Exception when it
    // cannot.
    explicit TAppendLog(const std::string& path, TLogLockWait wait = {});

    // Appends text and a line break. Raises Exception when the line cannot be stored whole;
    // the part of it that went in is taken out again, so no torn line stays.
    void Append(const std::string& text);

private:
    std::string FPath;
    TLogLockWait FWait;
};
