#pragma once
// A folder on a tmpfs of its own, which a test can fill up or make read-only. Needs the right
// to mount (root); Mounted() is false where it is refused, and the test skips.

#include <string>

class TSmallTmpfs {
public:
    explicit TSmallTmpfs(const std::string& path);
    ~TSmallTmpfs();
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;

    bool Mounted() const { return FMounted; }
    bool MakeReadOnly();
    // Takes every free block with a file of its own; false when the file cannot be made.
    bool Fill();

private:
    std::string FPath;
    bool FMounted = false;
};
