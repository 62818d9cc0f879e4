#pragma once
// Replacing a file so that nothing half-written is ever seen and nothing but a regular file is
// ever replaced: the bytes go to a temporary file beside the target, which is renamed over it
// only once complete. A symbolic link is followed, so the file it names gets the bytes and the
// link stays a link. A device node, FIFO, socket or directory is refused and left alone.

#include "platform/filehandle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One file being replaced: the target checked when made, then the temporary written, then
// renamed into place. Until Commit the target is untouched; a replacement destroyed before its
// Commit removes its temporary, so a failure leaves nothing beside the target.
class TFileReplacement {
public:
    // Raises Exception naming path when what it names (its links followed) exists and is not a
    // regular file.
    explicit TFileReplacement(const std::string& path);
    ~TFileReplacement();
    TFileReplacement(TFileReplacement&& other) noexcept;
    TFileReplacement& operator=(TFileReplacement&&) = delete;
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // The path as given, and the file it names with its links followed.
    const std::string& Path() const { return FPath; }
    const std::string& Target() const { return FTarget; }

    // Writes the temporary: write gets it open for reading and writing, and returns false with
    // the system's error set (errno; GetLastError on Windows) when it fails; then the mode is set
    // and the bytes flushed to disk. Raises Exception naming the path when anything fails, and
    // removes the temporary.
    void Write(const std::function<bool(TFileRef file)>& write, TFileMode mode);
    void Write(const std::vector<std::uint8_t>& bytes, TFileMode mode);
    // Renames the written temporary over the target.
    void Commit();

private:
    void Discard() noexcept;
    // Raises Exception naming the path when the target is no longer a regular file or new.
    void CheckTarget() const;
    // Renames the temporary over the target; raises Exception naming the path when it cannot.
    void MoveIntoPlace() const;

    std::string FPath;
    std::string FTarget;
    std::string FTemporary;
};

// A whole file replaced at once; raises Exception naming the file when it cannot be, and the
// target is then untouched.
void WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes,
                        TFileMode mode);

// Raises Exception naming path unless it may be replaced and its folder written: an output
// named on a command line is checked before any work is done.
void CheckReplaceable(const std::string& path);

// Writes all count bytes to file; false with the system's error set when the system refuses.
bool WriteAll(TFileRef file, const void* bytes, std::size_t count);

// The mode a new file gets from this process: 0666 less the umask (0666 on Windows).
TFileMode NewFileMode();

// The permission bits (rwx for owner, group and others) of an existing file; on Windows 0444
// for a read-only file, else 0666.
TFileMode FileMode(const std::string& path);
