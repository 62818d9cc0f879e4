// Whole sessions against the simulated unit, the line-settings check and wire timing.
#include "sim/unit.h"
#include "tests/sim/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::string_literals;

namespace {

// Reads size bytes starting at at as one unsigned number, most significant byte first, so sizes up
// to 4 fit. For example, size 2 at 0 over an identity reply that begins 0xBE 0xEF gives 0xBEEF.
std::uint32_t BigEndianAt(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Puts the process id into the name, so runs of the suite in separate processes at the same time
// do not share trace files.
std::filesystem::path TempPath(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("dv_sim_" + std::to_string(getpid()) + "_" + name);
}

// One row of the session suite: the unit's serial settings before and after the speed switch, the
// line the host opens for each, and the baud register values before and after.
struct SessionCase {
    const char* Name;
    bool Boot; // the firmware ignores the user string; the user resets after 3 boot strings
    SimSerialSettings Connect;
    SimSerialSettings Program;
    HostLine ConnectLine;
    HostLine ProgramLine;
    // The unit is configured with this value, and its first reply to the speed switch must be this
    // byte.
    std::uint8_t Register;
    std::uint8_t NewRegister; // the scaled value the host must send
};

// Rows print as their names in test output.
void PrintTo(const SessionCase& row, std::ostream* out) {
    *out << row.Name;
}

class SessionTest : public ::testing::TestWithParam<SessionCase> {};

// Runs a whole session: connect, switch speed, identity, erase, program, verify and run. It then
// checks the flash, the counters, the answer after the restart and the trace file.
TEST_P(SessionTest, ProgramsTheImageAndStartsIt) {
    const SessionCase& row = GetParam();
    SimConfig config;
    config.FlashStart = 0x1000;
    config.FlashLength = 0x800;
    config.CheckSeed = 0xBEEF;
    config.IdText = "unit under test";
    // 0x600 zero bytes inside a flash of 0x800, so the final flash check catches any byte the
    // erase left at zero instead of 0xFF.
    config.FlashContents.assign(0x600, 0x00); // old contents that the erase must clear
    config.BaudRegister = row.Register;
    config.Connect = row.Connect;
    config.Program = row.Program;
    config.NoUserMethod = row.Boot;
    // With ResetAfter 3, the boot connect string goes unanswered three times and the fourth
    // attempt gets the response, which the attempts count of 4 below checks.
    if (row.Boot)
        config.ResetAfter = 3;
    // The row name keeps each row's trace path apart.
    config.TracePath = TempPath(std::string(row.Name) + ".trace").string();
    SimulatedUnit unit(config);
    unit.Start();
    ScriptedHost host(unit.SlavePath(), row.ConnectLine);

    if (!row.Boot) {
        ASSERT_EQ(host.Transact(Wire::UserConnect, 8, 1000ms), Wire::Response);
    } else {
        // In the boot rows the unit ignores the user connect string, so nothing arrives within 300
        // ms.
        EXPECT_EQ(host.Transact(Wire::UserConnect, 8, 300ms), "");
        int attempts = 0;
        std::string reply;
        // The cap of 10 makes a unit that never answers fail the assertion instead of hanging the
        // test.
        while (reply != Wire::Response && attempts < 10) {
            reply = host.Transact(Wire::BootConnect, 8, 100ms);
            ++attempts;
        }
        ASSERT_EQ(reply, Wire::Response);
        EXPECT_EQ(attempts, 4);
    }
    // The switch must first bring back the register value the unit was configured with, then the
    // acknowledgement at the new line. NewRegister scales the old value by the speed ratio: 103 *
    // 9600 / 57600 rounds down to 17, and 105 * 14400 / 56000 is exactly 27.
    const SwitchReplies switched =
        SwitchSpeed(host, row.ConnectLine.BitsPerSecond, row.ProgramLine, row.NewRegister);
    ASSERT_EQ(switched.Register, std::string(1, static_cast<char>(row.Register)));
    ASSERT_EQ(switched.Echo, Wire::Ack);

    // The 30-byte identity is 2 bytes of check seed, 4 of flash start and 4 of flash length, all
    // big-endian, then 20 bytes of text: here the 15 characters of IdText padded with 5 zero
    // bytes.
    const std::string id = RequestIdentity(host);
    ASSERT_EQ(id.size(), 30u);
    EXPECT_EQ(BigEndianAt(id, 0, 2), 0xBEEFu);
    EXPECT_EQ(BigEndianAt(id, 2, 4), 0x1000u);
    EXPECT_EQ(BigEndianAt(id, 6, 4), 0x800u);
    EXPECT_EQ(id.substr(10), "unit under test\0\0\0\0\0"s);

    // Erasing the whole configured flash, 0x800 bytes from 0x1000, must draw the one success
    // reply.
    EXPECT_EQ(RequestErase(host, 0x1000, 0x800), "$");
    // 384 bytes are three 128-byte blocks, hence three per-block zero replies followed by one
    // final reply, for program and verify alike.
    const std::string image = MakeImage(384);
    const TransferReplies programmed = RunTransfer(host, Wire::Program, 0x1000, image);
    EXPECT_EQ(programmed.Blocks, "\0\0\0"s);
    EXPECT_EQ(programmed.Final, "\x22");
    const TransferReplies verified = RunTransfer(host, Wire::Verify, 0x1000, image);
    EXPECT_EQ(verified.Blocks, "\0\0\0"s);
    EXPECT_EQ(verified.Final, "\x22");
    host.Send(Wire::Run);
    // The run is counted only once the unit has handled it, so the status is polled for up to 2 s
    // rather than read at once.
    ASSERT_TRUE(unit.WaitFor([](const SimStatus& s) { return s.Runs == 1; }, 2000ms));

    // Everything the erase cleared reads 0xFF, except the first 384 bytes, which hold the image.
    std::vector<std::uint8_t> expected(0x800, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(unit.Flash(), expected);
    const SimStatus status = unit.Status();
    EXPECT_EQ(status.State, SimUnitState::FirmwareRunning);
    EXPECT_EQ(status.Erases, 1);
    EXPECT_EQ(status.Programs, 1);
    EXPECT_EQ(status.Verifies, 1);
    // No byte the host sent during the session went unheard.
    EXPECT_EQ(status.IgnoredBytes, 0);

    // The new firmware runs at the connect settings again.
    host.Reopen(row.ConnectLine);
    // After the run, the user-method row is answered again at the connect line, while in the boot
    // row the boot connect string draws nothing.
    EXPECT_EQ(host.Transact(row.Boot ? Wire::BootConnect : Wire::UserConnect, 8, 300ms),
              row.Boot ? "" : Wire::Response);

    unit.Stop();
    // The file is read only after Stop and must match the unit's in-memory trace line for line,
    // with at least one line recording the run.
    std::ifstream file(config.TracePath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, unit.Trace());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" run: ") != std::string::npos;
    }));
    std::filesystem::remove(config.TracePath);
}

// Three rows: the user method at 9600 throughout; the boot method switching to 57600 with two stop
// bits; and the user method from 14400 to 56000. The last argument names each generated test after
// its row.
INSTANTIATE_TEST_SUITE_P(
    Sim, SessionTest,
    ::testing::Values(
        SessionCase{"UserMethodDefaults", false, {}, {}, {9600, false}, {9600, false}, 103, 103},
        SessionCase{"BootMethodToFasterLineWithTwoStopBits",
                    true,
                    {},
                    {br57600, dbEight, sbTwoStopBits, prNone},
                    {9600, false},
                    {57600, true},
                    103,
                    17},
        SessionCase{"CustomSpeeds",
                    false,
                    {br14400, dbEight, sbOneStopBit, prNone},
                    {br56000, dbEight, sbOneStopBit, prNone},
                    {14400, false},
                    {56000, false},
                    105,
                    27}),
    [](const auto& info) { return std::string(info.param.Name); });

// A unit connected at the default settings, for the loader's own answers.
class ConnectedUnitTest : public ::testing::Test {
protected:
    // A flash of 0x400 bytes at 0x2000 ends at 0x2400, and every test here starts already
    // connected at the default settings.
    void SetUp() override {
        FConfig.FlashStart = 0x2000;
        FConfig.FlashLength = 0x400;
        FUnit = std::make_unique<SimulatedUnit>(FConfig);
        FUnit->Start();
        FHost = std::make_unique<ScriptedHost>(FUnit->SlavePath(), HostLine{});
        ASSERT_TRUE(ConnectAtDefaults(*FHost));
    }

    SimConfig FConfig;
    std::unique_ptr<SimulatedUnit> FUnit;
    std::unique_ptr<ScriptedHost> FHost;
};

// All cases share one connection in turn. A refusal that left the loader out of step would fail
// the identity request after that case.
TEST_F(ConnectedUnitTest, RefusesWhatLiesOutsideTheFlashAndFlashThatDiffers) {
    struct Case {
        const char* Name;
        std::function<std::string(ScriptedHost&)> Exchange;
        std::string Expected;
    };
    const std::string image = MakeImage(256);
    // 0x2000 + 0x401 ends one byte past 0x2400, and 0x1FFF is one below the start. 0x2100 plus ~0u
    // overflows 32 bits. From 0x2380 only the first 128-byte block fits before 0x2400, so the
    // second is refused and no final reply follows. An empty transfer gets only the final reply,
    // and verifying against erased flash refuses the first block.
    const Case cases[] = {
        {"erase past the end", [](ScriptedHost& h) { return RequestErase(h, 0x2000, 0x401); }, "%"},
        {"erase below the start", [](ScriptedHost& h) { return RequestErase(h, 0x1FFF, 0x10); },
         "%"},
        {"erase that wraps around", [](ScriptedHost& h) { return RequestErase(h, 0x2100, ~0u); },
         "%"},
        {"second block past the end",
         [&](ScriptedHost& h) {
             const TransferReplies r = RunTransfer(h, Wire::Program, 0x2380, image);
             // Joining the block replies and the final reply with '|' checks both in one string,
             // so a missing final reply shows as nothing after the bar.
             return r.Blocks + "|" + r.Final;
         },
         "\0#|"s},
        {"empty transfer",
         [](ScriptedHost& h) {
             const TransferReplies r = RunTransfer(h, Wire::Program, 0x2000, "");
             return r.Blocks + "|" + r.Final;
         },
         "|\x22"},
        {"verify against an erased flash",
         [&](ScriptedHost& h) {
             const TransferReplies r = RunTransfer(h, Wire::Verify, 0x2000, image);
             return r.Blocks + "|" + r.Final;
         },
         "#|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Exchange(*FHost), c.Expected) << c.Name;
        // The loader takes commands again after each refusal.
        EXPECT_EQ(RequestIdentity(*FHost).size(), 30u) << c.Name;
    }
}

// Byte 300 lies in the third 128-byte block (256 to 383), so the first two blocks pass and the
// third is refused; after a refused block no final reply comes.
TEST_F(ConnectedUnitTest, VerifyReportsTheBlockThatDiffers) {
    const std::string image = MakeImage(384);
    ASSERT_EQ(RunTransfer(*FHost, Wire::Program, 0x2000, image).Final, "\x22");
    std::string changed = image;
    changed[300] = static_cast<char>(changed[300] ^ 0x01);
    const TransferReplies verified = RunTransfer(*FHost, Wire::Verify, 0x2000, changed);
    EXPECT_EQ(verified.Blocks, "\0\0#"s);
    EXPECT_EQ(verified.Final, "");
}

// The transfer is sent by hand: command, 32-bit address, length 384, then one 128-byte block whose
// zero reply shows it was taken. A single 0xFF in place of the second block then ends the transfer
// with the final reply.
TEST_F(ConnectedUnitTest, AnAbortEndsTheTransferAfterTheBlockInProgress) {
    const std::string image = MakeImage(384);
    FHost->Send(Wire::Program);
    FHost->Send(BigEndian32(0x2000));
    FHost->Send(BigEndian32(384));
    ASSERT_EQ(FHost->Transact(image.substr(0, 128), 1, 1000ms), "\0"s);
    EXPECT_EQ(FHost->Transact("\xFF", 1, 1000ms), "\x22");
    EXPECT_EQ(RequestIdentity(*FHost).size(), 30u);
    const std::vector<std::uint8_t> flash = FUnit->Flash();
    EXPECT_TRUE(
        std::equal(image.begin(), image.begin() + 128, flash.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    // Byte 128 begins the block that was never sent, so it still holds the erased value, and the
    // cut-short transfer is not counted as a program.
    EXPECT_EQ(flash[128], 0xFF);
    EXPECT_EQ(FUnit->Status().Programs, 0);
}

// Without an erase, programming can only clear bits: 0x0F then 0xF3 leaves 0x03. Verifying against
// the second pattern therefore refuses the first block.
TEST_F(ConnectedUnitTest, ProgrammingWithoutEraseOnlyClearsBits) {
    const std::string first(128, '\x0F');
    const std::string second(128, '\xF3');
    ASSERT_EQ(RunTransfer(*FHost, Wire::Program, 0x2000, first).Final, "\x22");
    ASSERT_EQ(RunTransfer(*FHost, Wire::Program, 0x2000, second).Final, "\x22");
    EXPECT_EQ(FUnit->Flash()[0], 0x03);
    EXPECT_EQ(RunTransfer(*FHost, Wire::Verify, 0x2000, second).Blocks, "#");
}

// The unit answers only at the settings the host should use at that point.
struct LineCase {
    const char* Name;
    HostLine Line;
    // A lenient unit answers even at the wrong line settings, as the WrongSpeedLenient row
    // expects.
    bool Lenient;
    bool Answered;
};

void PrintTo(const LineCase& row, std::ostream* out) {
    *out << row.Name;
}

class LineCheckTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineCheckTest, UserConnectIsAnsweredOnlyAtTheConnectSettings) {
    const LineCase& row = GetParam();
    SimConfig config;
    config.LenientLine = row.Lenient;
    SimulatedUnit unit(config);
    unit.Start();
    ScriptedHost host(unit.SlavePath(), row.Line);
    EXPECT_EQ(host.Transact(Wire::UserConnect, 8, 500ms), row.Answered ? Wire::Response : "");
    // When unanswered, all 8 bytes of the connect string count as ignored; when answered, none do.
    EXPECT_EQ(unit.Status().IgnoredBytes, row.Answered ? 0 : 8);
    if (!row.Answered) {
        // Nothing heard at the wrong settings is held over: the right ones get a fresh answer.
        host.SetLine(HostLine{});
        EXPECT_EQ(host.Transact(Wire::UserConnect, 8, 500ms), Wire::Response);
    }
}

// A wrong speed and two stop bits at 9600 both go unanswered unless the unit is lenient.
INSTANTIATE_TEST_SUITE_P(Sim, LineCheckTest,
                         ::testing::Values(LineCase{"RightSettings", {9600, false}, false, true},
                                           LineCase{"WrongSpeed", {19200, false}, false, false},
                                           LineCase{"TwoStopBits", {9600, true}, false, false},
                                           LineCase{
                                               "WrongSpeedLenient", {19200, false}, true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

class SwitchLineTest : public ::testing::Test {
protected:
    // The programming speed is 57600. Setup connects at 9600 and sends the switch request, whose
    // one-byte reply must arrive before each test sends a register value.
    void SetUp() override {
        FConfig.Program.BaudRate = br57600;
        FUnit = std::make_unique<SimulatedUnit>(FConfig);
        FUnit->Start();
        FHost = std::make_unique<ScriptedHost>(FUnit->SlavePath(), HostLine{});
        ASSERT_EQ(FHost->Transact(Wire::UserConnect, 8, 1000ms), Wire::Response);
        ASSERT_EQ(FHost->Transact(Wire::SwitchRequest, 1, 500ms), "\x67");
    }

    SimConfig FConfig;
    std::unique_ptr<SimulatedUnit> FUnit;
    std::unique_ptr<ScriptedHost> FHost;
};

// 0x11 is 17, the value for 57600 scaled from 103 at 9600. The acknowledgement sent while the host
// still listens at 9600 gets no echo; after reopening at 57600 the echo arrives and identity
// requests are answered.
TEST_F(SwitchLineTest, EchoComesOnlyAtTheProgrammingSpeed) {
    FHost->Send("\x11");
    EXPECT_EQ(FHost->Transact(Wire::Ack, 5, 500ms), ""); // still at 9600
    FHost->Reopen({57600, false});
    EXPECT_EQ(FHost->Transact(Wire::Ack, 5, 500ms), Wire::Ack);
    EXPECT_EQ(RequestIdentity(*FHost).size(), 30u);
}

// With 18 instead of 17, the host at 57600 gets no echo and no identity, and the status shows the
// unit never switched its line.
TEST_F(SwitchLineTest, AWrongRegisterValueLeavesTheUnitDeaf) {
    FHost->Send("\x12"); // 103 * 9600 / 57600 is 17
    FHost->Reopen({57600, false});
    EXPECT_EQ(FHost->Transact(Wire::Ack, 5, 500ms), "");
    EXPECT_EQ(RequestIdentity(*FHost, 300ms), "");
    EXPECT_FALSE(FUnit->Status().LineSwitched);
}

// With wire timing a transfer takes as long as its characters need on the line.
struct TimingCase {
    const char* Name;
    bool WireTiming;
    SimSerialSettings Program;
    HostLine ProgramLine;
    // Length of one character on the line: 10 for eight data bits and one stop bit with the start
    // bit, 12 once even parity and a second stop bit are added.
    double BitsPerCharacter;
};

void PrintTo(const TimingCase& row, std::ostream* out) {
    *out << row.Name;
}

class WireTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(WireTimingTest, TransferTakesTheTimeOfItsCharacters) {
    const TimingCase& row = GetParam();
    SimConfig config;
    config.WireTiming = row.WireTiming;
    config.Program = row.Program;
    SimulatedUnit unit(config);
    unit.Start();
    ScriptedHost host(unit.SlavePath(), HostLine{});
    ASSERT_EQ(host.Transact(Wire::UserConnect, 8, 1000ms), Wire::Response);
    // Switching to 9600 with register 103 keeps the baud rate, so the line time below always
    // divides by 9600 and only the framing differs between rows.
    ASSERT_EQ(SwitchSpeed(host, 9600, row.ProgramLine, 103).Echo, Wire::Ack);

    const std::string image = MakeImage(384);
    const auto begin = std::chrono::steady_clock::now();
    const TransferReplies replies = RunTransfer(host, Wire::Program, 0x2000, image);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(replies.Final, "\x22");
    // The host's own 100 ms pause, then 384 image bytes and 4 replies on the line.
    const double lineMs = (384 + 4) * row.BitsPerCharacter * 1000.0 / 9600;
    const double elapsedMs = std::chrono::duration<double, std::milli>(elapsed).count();
    if (row.WireTiming) {
        // Each of the 4 replies may start its write a little early, to be through the pty
        // on time.
        const double leadMs =
            4 * std::chrono::duration<double, std::milli>(SimWireTiming::KMaxWriteLead).count();
        // The lower bound gives back the allowed early start of each reply; the upper bound leaves
        // a second for scheduling.
        EXPECT_GE(elapsedMs, 100 + lineMs - leadMs);
        EXPECT_LT(elapsedMs, 100 + lineMs + 1000);
    } else {
        // Without wire timing the transfer must finish within 300 ms beyond the host's 100 ms
        // pause.
        EXPECT_LT(elapsedMs, 100 + 300);
    }
}

// Off checks the untimed path; the two timed rows differ only in bits per character.
INSTANTIATE_TEST_SUITE_P(Sim, WireTimingTest,
                         ::testing::Values(TimingCase{"Off", false, {}, {9600, false}, 10},
                                           TimingCase{"EightNoneOne", true, {}, {9600, false}, 10},
                                           TimingCase{"EightEvenTwo",
                                                      true,
                                                      {br9600, dbEight, sbTwoStopBits, prEven},
                                                      {9600, true},
                                                      12}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The unit keeps its own lateness apart from the host's turnaround, and a pause as long as
// the protocol's waits is the host waiting, not turning round.
TEST(WireTimingAccount, CountsEveryReplyAndOnlyTheHostsShortTurnarounds) {
    SimConfig config;
    config.WireTiming = true;
    SimulatedUnit unit(config);
    unit.Start();
    ScriptedHost host(unit.SlavePath(), HostLine{});
    ASSERT_TRUE(ConnectAtDefaults(host));
    std::this_thread::sleep_for(80ms);
    // The host can have a reply before the unit has counted it: by now it has.
    const SimWireTiming before = unit.Status().Wire;
    EXPECT_GT(before.Replies, 0);

    // The three requests follow pauses of 80, 10 and 80 ms, and exactly one turnaround must be
    // added. Its length, at least 10 ms and below KProtocolWait, places it at the short pause.
    ASSERT_EQ(RequestIdentity(host).size(), 30u);
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(RequestIdentity(host).size(), 30u);
    std::this_thread::sleep_for(80ms);
    ASSERT_EQ(RequestIdentity(host).size(), 30u);

    // Waits until the unit has counted all three new replies, since the host can hold a reply
    // before the unit counts it.
    const auto lastCounted = [&](const SimStatus& s) {
        return s.Wire.Replies >= before.Replies + 3;
    };
    ASSERT_TRUE(unit.WaitFor(lastCounted, 1000ms));
    const SimWireTiming after = unit.Status().Wire;
    EXPECT_EQ(after.Replies - before.Replies, 3);
    EXPECT_EQ(after.HostTurnarounds - before.HostTurnarounds, 1);
    const auto turnaround = after.HostTurnaround - before.HostTurnaround;
    EXPECT_GE(turnaround, 10ms);
    EXPECT_LT(turnaround, SimWireTiming::KProtocolWait);
    // Each reply is late against the time its last byte is due, not its first: counted from
    // the reply's start, 30 characters at 9600 baud would make each 31 ms late.
    EXPECT_LT(after.RepliesLate - before.RepliesLate, 3 * 15ms);
}

} // namespace
