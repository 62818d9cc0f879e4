#include "platform/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The reader sees end of file once every write end is closed.
bool WriterClosed(const TFd& reader) {
    char byte = 0;
    return ::read(reader.Get(), &byte, 1) == 0;
}

struct Pipe {
    TFd Read;
    TFd Write;
    Pipe() {
        if (!OpenPipe(Read, Write, O_CLOEXEC | O_NONBLOCK))
            ADD_FAILURE() << "pipe2 failed";
    }
};

} // namespace

TEST(FdOwner, ClosesWhenDestroyedAndOnlyThen) {
    Pipe pipe;
    const int raw = pipe.Write.Get();
    {
        TFd owner(pipe.Write.Release());
        EXPECT_FALSE(pipe.Write.Valid());
        EXPECT_TRUE(IsOpen(raw));
        EXPECT_EQ(::write(owner.Get(), "x", 1), 1);
    }
    EXPECT_FALSE(IsOpen(raw));
    char byte = 0;
    EXPECT_EQ(::read(pipe.Read.Get(), &byte, 1), 1);
    EXPECT_TRUE(WriterClosed(pipe.Read));
}

TEST(FdOwner, AMoveLeavesTheSourceEmptyAndTheDescriptorClosedOnce) {
    Pipe first;
    const int raw = first.Write.Get();
    TFd moved(std::move(first.Write));
    EXPECT_EQ(first.Write.Get(), -1);
    EXPECT_EQ(moved.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));

    TFd assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.Valid());
    assigned.Reset();
    EXPECT_TRUE(WriterClosed(first.Read));

    // The number is free again and the next pipe takes it: the emptied owners must leave the
    // new descriptor alone when they go.
    Pipe second;
    ASSERT_EQ(second.Read.Get(), raw);
    moved.Reset();
    first.Write = TFd();
    EXPECT_TRUE(IsOpen(raw));
}

TEST(FdOwner, ResetAndMoveAssignmentCloseTheOldDescriptor) {
    Pipe a;
    Pipe b;
    a.Write.Reset(::dup(b.Write.Get()));
    EXPECT_TRUE(WriterClosed(a.Read));
    EXPECT_TRUE(IsOpen(a.Write.Get()));

    Pipe c;
    const int kept = c.Write.Get();
    b.Write = std::move(c.Write);
    EXPECT_EQ(b.Write.Get(), kept);
    EXPECT_FALSE(c.Write.Valid());
    // a.Write still holds a copy of b's old write end; dropping it too leaves b's reader at
    // end of file.
    a.Write.Reset();
    EXPECT_TRUE(WriterClosed(b.Read));
}

TEST(FdOwner, ReleaseGivesTheDescriptorUpWithoutClosingIt) {
    Pipe pipe;
    const int raw = pipe.Write.Release();
    EXPECT_FALSE(pipe.Write.Valid());
    pipe.Write.Reset();
    EXPECT_TRUE(IsOpen(raw));
    ::close(raw);
}
