/*
 * Tests how serial ports are listed and ordered. The first test plants symlinks under /dev and
 * checks which of them EnumComPorts lists: only tty-named links that lead to a pty, and not the
 * pty itself. It also checks that the list is sorted ignoring case. It skips when the links cannot
 * be made. The second test checks that PortNameLess compares names as text, ignoring case.
 */
#include "platform/comport.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

// A symlink under /dev that is removed however the test ends.
class DevLink {
public:
    // The process id is appended to the name so that concurrent runs do not collide on the same
    // /dev path.
    DevLink(const std::string& name, const std::string& target)
        : FPath("/dev/" + name + std::to_string(::getpid())) {
        // symlink fails when the path already exists, so FMade stays false and the destructor
        // never removes a file this object did not create.
        FMade = ::symlink(target.c_str(), FPath.c_str()) == 0;
    }
    ~DevLink() {
        if (FMade)
            ::unlink(FPath.c_str());
    }
    // Copying is deleted so that two objects can never both unlink the one link.
    DevLink(const DevLink&) = delete;
    DevLink& operator=(const DevLink&) = delete;

    bool Made() const { return FMade; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    bool FMade = false;
};

// Returns -1 for an absent name, so one helper answers both "where is it" and "is it missing".
std::ptrdiff_t IndexOf(const std::vector<std::string>& list, const std::string& name) {
    const auto it = std::find(list.begin(), list.end(), name);
    return it == list.end() ? -1 : it - list.begin();
}

} // namespace

TEST(PortList, ListsTtyLinksToPtysOnlySortedIgnoringCase) {
    TestPty pty;
    // In byte order "B" sorts before "a"; ignoring case, "a" comes first.
    DevLink lower("ttyDvListTesta", pty.SlavePath());
    DevLink upper("ttyDvListTestB", pty.SlavePath());
    // This name looks like a tty but the link leads to /dev/null, and the next link leads to the
    // pty under a name without the tty prefix; neither may be listed.
    DevLink notPty("ttyDvListTestNull", "/dev/null");
    DevLink notTty("dvListTestPty", pty.SlavePath());
    if (!lower.Made() || !upper.Made() || !notPty.Made() || !notTty.Made())
        GTEST_SKIP() << "cannot make links under /dev (the test needs root)";

    const std::vector<std::string> ports = EnumComPorts();
    const auto a = IndexOf(ports, lower.Path());
    const auto b = IndexOf(ports, upper.Path());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_LT(a, b);
    EXPECT_EQ(IndexOf(ports, notPty.Path()), -1);
    EXPECT_EQ(IndexOf(ports, notTty.Path()), -1);
    EXPECT_EQ(IndexOf(ports, pty.SlavePath()), -1) << "a bare pty is not a serial port";

    // Every neighbour pair is in order ignoring case.
    const auto folded = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Starting at 1 compares each neighbour pair once; an empty list or a one-entry list passes
    // with no checks.
    for (std::size_t i = 1; i < ports.size(); ++i)
        EXPECT_LE(folded(ports[i - 1]), folded(ports[i])) << ports[i - 1] << " / " << ports[i];
}

TEST(PortList, NamesSortAsTextIgnoringCaseOnEverySystem) {
    // Not by the numbers' values: the list is the same on Windows and Linux.
    EXPECT_TRUE(PortNameLess("COM10", "COM2"));
    EXPECT_TRUE(PortNameLess("com10", "COM2"));
    EXPECT_TRUE(PortNameLess("/dev/ttyS10", "/dev/ttyS2"));
    EXPECT_TRUE(PortNameLess("/dev/ttyDvA", "/dev/ttydvb"));
    EXPECT_FALSE(PortNameLess("COM2", "COM10"));
    // Names that differ only in case are equal, so neither is less than the other.
    EXPECT_FALSE(PortNameLess("COM3", "com3"));
}
