#pragma once
// The one owner of a file descriptor: it closes the descriptor exactly once, when it is
// destroyed or given another. Move-only, so a descriptor never has two owners.

class TFd {
public:
    TFd() noexcept = default;
    explicit TFd(int fd) noexcept : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    // Gives the descriptor up without closing it; the owner is empty afterwards.
    int Release() noexcept {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes fd.
    void Reset(int fd = -1) noexcept;

private:
    int FFd = -1;
};

// Both ends of a new pipe, made with pipe2's flags (O_CLOEXEC, O_NONBLOCK). False with errno
// set when the system refuses; the owners are left as they were.
bool OpenPipe(TFd& readEnd, TFd& writeEnd, int flags);
