// The reset sequence's syntax, and what each step does to the lines, played on a recorder.

#include "platform/resetsequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Notes every call in order: "DTR=1", "RTS=0", "DTR=1,RTS=0" (one call), "wait 100ms".
class TRecordingLines : public TModemLines {
public:
    // Each override appends one entry here, so the vector shows both the calls and their order.
    std::vector<std::string> Calls;

    void SetDTR(bool on) override { Calls.push_back(std::string("DTR=") + (on ? "1" : "0")); }
    void SetRTS(bool on) override { Calls.push_back(std::string("RTS=") + (on ? "1" : "0")); }
    // A U step sets both lines in one call, which is recorded as a single entry rather than two.
    void SetDTRAndRTS(bool dtr, bool rts) override {
        Calls.push_back(std::string("DTR=") + (dtr ? "1" : "0") + ",RTS=" + (rts ? "1" : "0"));
    }
    void Wait(std::chrono::milliseconds span) override {
        Calls.push_back("wait " + std::to_string(span.count()) + "ms");
    }
};

// Parses and plays the text on a fresh recorder. A parse error propagates before any line is
// touched.
std::vector<std::string> Played(const std::string& text) {
    TRecordingLines lines;
    PlayResetSequence(ParseResetSequence(text), lines);
    return lines.Calls;
}

struct PlayCase {
    const char* Text;
    std::vector<std::string> Calls;
};

// The wait cases fix the number syntax: a leading dot is allowed (W.05 gives 50 ms), W0.001 gives
// 1 ms, and W10 is the largest accepted wait. Spaces around the whole text are ignored.
TEST(ResetSequence, EachStepDoesItsOneThingToTheLinesInOrder) {
    const PlayCase cases[] = {
        {"D0", {"DTR=0"}},
        {"D1", {"DTR=1"}},
        {"R0", {"RTS=0"}},
        {"R1", {"RTS=1"}},
        {"U00", {"DTR=0,RTS=0"}},
        {"U01", {"DTR=0,RTS=1"}},
        {"U10", {"DTR=1,RTS=0"}},
        {"U11", {"DTR=1,RTS=1"}},
        {"W0.1", {"wait 100ms"}},
        {"W2", {"wait 2000ms"}},
        {"W.05", {"wait 50ms"}},
        {"W0.001", {"wait 1ms"}},
        {"W10", {"wait 10000ms"}},
        {"W0", {"wait 0ms"}},
        {"  D1|R0 ", {"DTR=1", "RTS=0"}},
        {"D0|R1|W0.1|D1|R0|W0.05|D0",
         {"DTR=0", "RTS=1", "wait 100ms", "DTR=1", "RTS=0", "wait 50ms", "DTR=0"}},
        {"U01|W0.1|U10|W0.05|U00",
         {"DTR=0,RTS=1", "wait 100ms", "DTR=1,RTS=0", "wait 50ms", "DTR=0,RTS=0"}},
    };
    // The text is streamed with each failure so the failing case can be identified.
    for (const PlayCase& c : cases)
        EXPECT_EQ(Played(c.Text), c.Calls) << c.Text;
}

struct ErrorCase {
    const char* Text;
    // Positions count from 1 over the untrimmed text. In "  D1|Q" the two spaces, "D1" and "|"
    // take five characters, so Q is at 6.
    const char* Message; // a part of the message: the step and its position
};

// Only the first bad step is reported. Steps are case-sensitive ("d1"). Empty steps are refused
// wherever they fall. A space inside a step ("D0 ") is refused, unlike spaces around the whole
// text. W0.0001 and W1e3 are refused, as is anything over 10 s.
TEST(ResetSequence, ABadTextIsRefusedNamingTheFirstBadStepAndItsPosition) {
    const ErrorCase cases[] = {
        {"", "Reset sequence is empty"},
        {"   ", "Reset sequence is empty"},
        {"X1", "step \"X1\" at position 1: unknown step"},
        {"D0|D2", "step \"D2\" at position 4: unknown step"},
        {"D0|d1", "step \"d1\" at position 4"},
        {"D0||R1", "step \"\" at position 4: empty step"},
        {"D0|R1|", "step \"\" at position 7: empty step"},
        {"|D0", "step \"\" at position 1: empty step"},
        {"D01", "step \"D01\" at position 1"},
        {"U1", "step \"U1\" at position 1"},
        {"U12", "step \"U12\" at position 1"},
        {"U111", "step \"U111\" at position 1"},
        {"D0 |R1", "step \"D0 \" at position 1"},
        {"D1|W", "step \"W\" at position 4: the wait is not a number"},
        {"D1|W.", "step \"W.\" at position 4: the wait is not a number"},
        {"W0.1s", "step \"W0.1s\" at position 1: the wait is not a number"},
        {"W-1", "step \"W-1\" at position 1: the wait is not a number"},
        {"W1e3", "step \"W1e3\" at position 1"},
        {"W0.0001", "step \"W0.0001\" at position 1: the wait is not a number"},
        {"R1|W10.001", "step \"W10.001\" at position 4: a wait is at most 10 seconds"},
        {"W99999999999", "step \"W99999999999\" at position 1"},
        {"  D1|Q", "step \"Q\" at position 6"},
    };
    // Each case must throw EResetSequence; a case that parses is recorded as a failure and the
    // loop moves on to the next case.
    for (const ErrorCase& c : cases) {
        try {
            ParseResetSequence(c.Text);
            ADD_FAILURE() << "accepted: \"" << c.Text << "\"";
        } catch (const EResetSequence& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos)
                << "\"" << c.Text << "\": " << error.what();
        }
    }
}

// A line that fails (a port without modem lines) ends the sequence at that step.
TEST(ResetSequence, ALineFailureEndsThePlayAtThatStep) {
    class TFailingRts : public TRecordingLines {
    public:
        // The override throws before recording anything, so no "RTS=1" entry appears.
        void SetRTS(bool) override { throw Exception("no modem lines"); }
    };
    TFailingRts lines;
    EXPECT_THROW(PlayResetSequence(ParseResetSequence("D1|W0.1|R1|D0"), lines), Exception);
    // D1 and the wait ran, R1 threw, and D0 was never played.
    EXPECT_EQ(lines.Calls, (std::vector<std::string>{"DTR=1", "wait 100ms"}));
}

} // namespace
