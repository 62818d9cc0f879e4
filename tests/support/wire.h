#pragma once
// Bytes on a pseudo-terminal for the tests' scripted peers and hosts: whole writes, reads
// bounded by a deadline, and the byte strings the scripts are written in.

#include "platform/deadline.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>

// Writes every byte to a non-blocking descriptor, waiting while the line is full. False when
// the far side is gone, or takes nothing for the stall time.
inline bool WriteAll(int fd, const std::string& bytes,
                     std::chrono::milliseconds stall = std::chrono::seconds(5)) {
    std::size_t done = 0;
    TDeadline deadline = TDeadline::In(stall);
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            deadline = TDeadline::In(stall);
        } else if ((n < 0 && errno != EAGAIN && errno != EINTR) || deadline.Expired()) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, deadline.RemainingMs());
        }
    }
    return true;
}

// Up to count bytes from a non-blocking descriptor, until the deadline (none: no limit) or
// until wakeFd (when not -1) turns readable. Sets hungUp (when given) once the far side is
// gone; bytes sent before a hangup, or before the wake-up, are still read.
inline std::string ReadUntil(int fd, std::size_t count, const TDeadline* deadline,
                             bool* hungUp = nullptr, int wakeFd = -1) {
    std::string got;
    char buffer[4096];
    auto hangUp = [hungUp] {
        if (hungUp)
            *hungUp = true;
    };
    while (got.size() < count && (deadline == nullptr || !deadline->Expired())) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, wakeFd >= 0 ? 2 : 1, deadline ? deadline->RemainingMs() : -1) <= 0)
            continue;
        if (!(fds[0].revents & POLLIN)) {
            if (wakeFd >= 0 && fds[1].revents != 0)
                break;
            hangUp();
            break;
        }
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            hangUp();
            break;
        }
    }
    return got;
}

// Up to count bytes, waiting at most the timeout in all.
inline std::string ReadWithin(int fd, std::size_t count, std::chrono::milliseconds timeout,
                              bool* hungUp = nullptr) {
    const TDeadline deadline = TDeadline::In(timeout);
    return ReadUntil(fd, count, &deadline, hungUp);
}

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// The loader's words go most significant byte first.
inline std::string BigEndian32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// Bytes as space-separated hex pairs, so that a failed comparison shows where it differs.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
