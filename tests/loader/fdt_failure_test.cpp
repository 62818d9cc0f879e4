// Every failure of the loader conversation, provoked at its step against a scripted loader.
#include "tests/loader/fixture.h"

#include "platform/streams.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A single NUL byte. The scripts use it as the unit's reply that lets a transfer go on, as the
// byte the host sends before each block after the first, and as the lone byte that ends an image.
const std::string Zero(1, '\0');
// A complete 30-byte identity reply, used wherever the unit must answer the identity request that
// follows a refused block or a finished transfer.
const std::string GoodIdentity = IdentityReply(0, 0, 0, "");
// What the host must write for Erase(0x2000, 0x40000): four fixed bytes, then the start 0x2000 and
// 0x3E000, which is 0x40000 minus 0x2000, each as four big-endian bytes.
const std::string EraseWire =
    Bytes({0xD7, 0x68, 0xFE, 0xFA}) + BigEndian32(0x2000) + BigEndian32(0x3E000);

// Fills an image with (i * 13 + 1) mod 256, so it starts 01 0E 1B. Because 13 is odd, each run of
// 256 bytes holds every byte value once, so no 128-byte block repeats a byte.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + 1) & 0xFF);
    return bytes;
}

// Joins step lists in order, letting a case put the shared connect exchange in front of the steps
// of the stage that fails.
std::vector<PeerStep> Concat(std::vector<std::vector<PeerStep>> parts) {
    std::vector<PeerStep> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The first exchange of the user method: the host's connect bytes and the unit's matching
// response, shared by every case that fails later on.
const std::vector<PeerStep> UserContact{{UserConnectBytes, ConnectResponseBytes}};

} // namespace

// Connect by the user method, failing at each of its steps.

struct ConnectFailureCase {
    // Becomes the instance's test name through the name generator at the end of the instantiation.
    const char* Name;
    std::vector<PeerStep> Script;
    // Where the line stops, so that the host's next write cannot go out.
    enum { Never, BeforeConnect, BeforeLastReply } StopLine;
    const char* Message;
};

class ConnectFailure : public DeviceOnPty,
                       public ::testing::WithParamInterface<ConnectFailureCase> {};

// Each case's script ends at its failing step. The test checks the exception's type and message,
// that the host wrote exactly the scripted bytes and nothing after them, and what Busy, the
// keep-alive timer and the open port are left as.
TEST_P(ConnectFailure, RaisesItsMessageAndLeavesTheDeviceIdle) {
    ConnectFailureCase c = GetParam();
    // The last step's Before runs on the peer's thread after the host's bytes have arrived and
    // before the reply goes out. The host therefore reads that reply, and then its next write is
    // held back.
    if (c.StopLine == ConnectFailureCase::BeforeLastReply)
        c.Script.back().Before = [this] { Line.Stop(); };
    // With no script at all, stopping the line up front keeps even the user command from going
    // out, and that is reported with the same message as silence.
    if (c.StopLine == ConnectFailureCase::BeforeConnect)
        Line.Stop();
    // The user method runs under the time limit the port holds: keep the silent cases short.
    Device.Port.SetTimeout(200);
    // Disabled first so that the last check can tell that a failed Connect did not turn the timer
    // on.
    Device.KeepAliveTimer.SetEnabled(false);
    Info.Mode = ConnectModeUser;
    ScriptedPeer peer(Pty, c.Script);

    // FailureOf reports the exception's demangled type and message. The line is restarted straight
    // after so that the peer's Finish can drain what was held.
    const Failure failure = FailureOf([&] { Device.Connect(Info); });
    Line.Restart();

    EXPECT_EQ(failure, (Failure{"EFDTException", c.Message}));
    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected())) << "nothing after the failing step";
    // StepsDone counts only the steps whose reply was sent, so this proves the peer reached and
    // answered the failing step rather than stalling earlier.
    EXPECT_EQ(peer.StepsDone(), c.Script.size());
    EXPECT_FALSE(Device.Busy);
    EXPECT_FALSE(Device.KeepAliveTimer.Enabled()) << "a failed Connect leaves the timer as it was";
    EXPECT_TRUE(Device.Port.Connected()) << "closing is the caller's business";
}

// The cases follow the conversation in order. "TeMo" is shorter than the expected response and
// reads the same as silence. In the SwitchSteps exchange, the unit answers the two-byte request
// with 9, the host sends 9, and then ABCDE is to be echoed. "ABC" is only three of those five
// bytes, while XBCDE and ABCDX show that both the first and the last byte are compared.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailure,
    ::testing::Values(
        ConnectFailureCase{"Silent",
                           {{UserConnectBytes, ""}},
                           ConnectFailureCase::Never,
                           "No reply to start command"},
        ConnectFailureCase{"IncompleteReply",
                           {{UserConnectBytes, "TeMo"}},
                           ConnectFailureCase::Never,
                           "No reply to start command"},
        ConnectFailureCase{"UserCommandCannotBeWritten",
                           {},
                           ConnectFailureCase::BeforeConnect,
                           "No reply to start command"},
        ConnectFailureCase{"WrongReply",
                           {{UserConnectBytes, "TeMoKPaX"}},
                           ConnectFailureCase::Never,
                           "Reply doesn't match"},
        ConnectFailureCase{"NoRegister", Concat({UserContact, {{Bytes({0x44, 0x05}), ""}}}),
                           ConnectFailureCase::Never, "Baud Rate Register not received"},
        ConnectFailureCase{"RegisterCannotBeSent",
                           Concat({UserContact, {{Bytes({0x44, 0x05}), Bytes({9})}}}),
                           ConnectFailureCase::BeforeLastReply, "Couldn't send Baud Rate Register"},
        ConnectFailureCase{"IncompleteEcho", Concat({UserContact, SwitchSteps(9, 9, "ABC")}),
                           ConnectFailureCase::Never, "Acknowledge data not received"},
        ConnectFailureCase{"EchoFirstByteDiffers",
                           Concat({UserContact, SwitchSteps(9, 9, "XBCDE")}),
                           ConnectFailureCase::Never, "Acknowledge data doesn't match"},
        ConnectFailureCase{"EchoLastByteDiffers", Concat({UserContact, SwitchSteps(9, 9, "ABCDX")}),
                           ConnectFailureCase::Never, "Acknowledge data doesn't match"},
        ConnectFailureCase{"NoIdentity",
                           Concat({UserContact, SwitchSteps(9, 9), {IdentityStep("")}}),
                           ConnectFailureCase::Never, "Can't Get ID"}),
    [](const auto& info) { return std::string(info.param.Name); });

// In both methods the strings are decoded before the port or prompt is touched. The G after % is
// not a hex digit, so EConvertError is raised, nothing reaches the peer and no prompt appears.
TEST_F(DeviceOnPty, MalformedConnectStringFailsBeforeAnythingIsWritten) {
    for (const std::uint8_t mode : {ConnectModeUser, ConnectModeBoot}) {
        SCOPED_TRACE(mode);
        // A copy, so each mode starts from the fixture's Info with only the mode and the response
        // changed.
        TFullConnectionInfo info = Info;
        info.Mode = mode;
        info.ConnectResponse = "TeMo%G1";
        // With an empty script the peer only records, so Finish returns exactly what the host
        // wrote, which here is nothing.
        ScriptedPeer peer(Pty, {});

        const Failure failure = FailureOf([&] { Device.Connect(info); });

        EXPECT_EQ(failure, (Failure{"EConvertError", "Can't convert non-hex character: G"}));
        EXPECT_EQ(Hex(peer.Finish()), "");
        EXPECT_TRUE(Prompt.Shown.empty()) << "no prompt before the strings decode";
        EXPECT_FALSE(Device.Busy);
    }
}

// The boot method's ways of failing.

struct BootFailureCase {
    const char* Name;
    // The Cancelled call, counted from 1, at which the prompt starts reporting a cancel; 0 means
    // never.
    int CancelAtCall;
    int WrongReplies;  // the first attempts get a complete but wrong reply
    int SilentReplies; // then this many get none
    bool StopLine;     // the wake-up string cannot be written at all
    Failure Expected;
    int Attempts; // wake-up strings the unit receives
};

class BootFailure : public DeviceOnPty, public ::testing::WithParamInterface<BootFailureCase> {};

// Wrong replies come first and silent steps after them, and the number of attempts is read from
// the wake-up strings the peer recorded: 95 wrong plus 5 silent gives 100 attempts.
TEST_P(BootFailure, EndsWithItsMessageAndTheRightNumberOfAttempts) {
    const BootFailureCase& c = GetParam();
    // RecordingPrompt counts its Cancelled calls, which the device makes once per attempt (the
    // long test below sees 100 calls for 100 attempts). CancelAtCall picks the first call that
    // answers true.
    RecordingPrompt prompt(c.CancelAtCall);
    Info.Prompt = &prompt;
    Info.Mode = ConnectModeBoot;
    std::vector<PeerStep> script;
    for (int i = 0; i < c.WrongReplies; ++i)
        script.push_back({"TeMoKPaZ", "TeMoKPaX"});
    for (int i = 0; i < c.SilentReplies; ++i)
        script.push_back({"TeMoKPaZ", ""});
    ScriptedPeer peer(Pty, script);
    // Stopped after the peer exists and before Connect, so the very first wake-up write fails at
    // the port.
    if (c.StopLine)
        Line.Stop();

    Failure failure = FailureOf([&] { Device.Connect(Info); });
    // Restarted before the checks so that Finish can drain anything still held.
    Line.Restart();

    if (c.StopLine) // the port's own error carries the system's error number
        failure.Message = failure.Message.substr(0, failure.Message.find(" ("));
    EXPECT_EQ(failure, c.Expected);
    std::string wakeUps;
    for (int i = 0; i < c.Attempts; ++i)
        wakeUps += "TeMoKPaZ";
    EXPECT_EQ(Hex(peer.Finish()), Hex(wakeUps));
    EXPECT_EQ(prompt.Shown, std::vector<std::string>{"Reset the Unit"});
    EXPECT_EQ(prompt.Hidden, 1) << "the prompt is hidden however the attempts end";
    EXPECT_FALSE(Device.Busy);
    // However the boot attempts end, the port's read limit is left at 100 ms, the limit each
    // attempt runs under.
    EXPECT_EQ(ReadTimeout(), 100);
}

// CancelWhileSilent cancels at the third call during three silent steps, so three wake-ups arrive.
// CancelAfterWrongReply cancels at the second call after two wrong replies, so two arrive.
// PortError receives none, and its EComPort is raised at once instead of being retried like a
// time-out.
INSTANTIATE_TEST_SUITE_P(
    Attempts, BootFailure,
    ::testing::Values(
        // A wrong reply is remembered through the silent attempts after it.
        BootFailureCase{"WrongThenSilent",
                        0,
                        95,
                        5,
                        false,
                        {"EFDTException", "Unexpected reply to connect command"},
                        100},
        BootFailureCase{
            "CancelWhileSilent", 3, 0, 3, false, {"EFDTException", "Connect Cancelled by User"}, 3},
        BootFailureCase{"CancelAfterWrongReply",
                        2,
                        2,
                        0,
                        false,
                        {"EFDTException", "Connect Cancelled by User"},
                        2},
        // Port errors other than the reply time-out are not retried.
        BootFailureCase{"PortError", 0, 0, 0, true, {"EComPort", "WriteFile function failed"}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The one long test: 100 silent attempts at 100 ms each.
TEST_F(DeviceOnPty, BootMethodGivesUpAfterOneHundredSilentAttempts) {
    // With no script, every wake-up meets silence, so all 100 attempts run their full 100 ms,
    // about ten seconds in all.
    Info.Mode = ConnectModeBoot;
    ScriptedPeer peer(Pty, {});

    const Failure failure = FailureOf([&] { Device.Connect(Info); });

    EXPECT_EQ(failure, (Failure{"EFDTException", "No reply to connect command"}));
    std::string wakeUps;
    for (int i = 0; i < 100; ++i)
        wakeUps += "TeMoKPaZ";
    EXPECT_EQ(Hex(peer.Finish()), Hex(wakeUps));
    // The progress bar counts attempts: its maximum is the attempt limit and it ends full, while
    // the prompt was asked about a cancel once per attempt.
    EXPECT_EQ(Bar.Max(), 100);
    EXPECT_EQ(Bar.Position(), 100);
    EXPECT_EQ(Prompt.Hidden, 1);
    EXPECT_EQ(Prompt.CancelledCalls, 100);
}

// An empty reply and a 29-byte reply, one byte short of the 30 that IdentityReply builds, both
// raise Can't Get ID, from GetId and from Ping alike.
TEST_F(DeviceOnPty, IdentityFailuresAreAllCantGetId) {
    // 200 ms keeps each silent read short.
    Device.Port.SetTimeout(200);
    for (const std::string& reply : {std::string(), GoodIdentity.substr(0, 29)}) {
        SCOPED_TRACE(reply.size());
        // Only GetId's request gets this reply. Ping's request falls past the end of the script
        // and is never answered, so Ping fails by silence in both passes.
        ScriptedPeer peer(Pty, {IdentityStep(reply)});
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint16_t seed = 0;
        std::string text;

        EXPECT_EQ(FailureOf([&] { Device.GetId(start, length, seed, text); }),
                  (Failure{"EFDTException", "Can't Get ID"}));
        EXPECT_EQ(FailureOf([&] { Device.Ping(); }), (Failure{"EFDTException", "Can't Get ID"}));
        EXPECT_FALSE(Device.Busy);
    }
}

struct EraseFailureCase {
    const char* Name;
    std::vector<PeerStep> Script;
    Failure Expected;
};

class EraseFailure : public DeviceOnPty, public ::testing::WithParamInterface<EraseFailureCase> {};

// Whatever the failure, Erase must leave the read limit at 500 ms behind it. The peer's record
// shows that no identity request follows a failed reply.
TEST_P(EraseFailure, RaisesItsMessageAndLeavesTheShortTimeLimit) {
    const EraseFailureCase& c = GetParam();
    ScriptedPeer peer(Pty, c.Script);

    EXPECT_EQ(FailureOf([&] { Device.Erase(0x2000, 0x40000); }), c.Expected);

    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected())) << "no identity request after a failure";
    EXPECT_EQ(ReadTimeout(), 500);
    EXPECT_FALSE(Device.Busy);
}

// The unit's one-byte reply picks the outcome: % is reported as a device failure, an unknown byte
// as an unexpected reply, and $ lets the host go on to the identity request, which fails here by
// silence.
INSTANTIATE_TEST_SUITE_P(
    Replies, EraseFailure,
    ::testing::Values(EraseFailureCase{"DeviceFailure",
                                       {{EraseWire, "%"}},
                                       {"EFDTException", "Erase Failed: Device Failure"}},
                      EraseFailureCase{"UnexpectedReply",
                                       {{EraseWire, "X"}},
                                       {"EFDTException", "Erase Failed: Unexpected Reply"}},
                      EraseFailureCase{"NoIdentityAfterErase",
                                       {{EraseWire, "$"}, IdentityStep("")},
                                       {"EFDTException", "Can't Get ID"}},
                      // Waits the full 5000 ms: the port's own time-out passes through.
                      EraseFailureCase{"NoReply",
                                       {{EraseWire, ""}},
                                       {"EHalcotComTimeout", "No Reply Within Time Out Period"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Transfer failures, each in program and in verify mode.

struct TransferFailureCase {
    const char* Name;
    // The number of Pattern bytes put in the stream, and also the length sent in the header.
    std::size_t ImageSize;
    // The script, from the blocks on (the header step comes first).
    std::function<std::vector<PeerStep>(const std::string& image)> Blocks;
    // When true, the last step's Before stops the line, so the host's next write after that reply
    // is held back.
    bool StopLineAtLastStep;
    const char* ProgramMessage;
    const char* VerifyMessage;
    // A refused block is told apart from a failed exchange: on a verify, the unit differs.
    const char* Type = "EFDTException";
};

class TransferFailure
    : public DeviceOnPty,
      public ::testing::WithParamInterface<std::tuple<TransferFailureCase, TTransferMode>> {};

// Builds the header the host must send first (four mode bytes, the start 0x2000 and the image
// size, both big-endian), answers it with nothing, then adds the case's block steps.
TEST_P(TransferFailure, RaisesTheModesMessage) {
    const auto& [c, mode] = GetParam();
    const std::string image = Pattern(c.ImageSize);
    TMemoryStream stream;
    stream.WriteBuffer(image.data(), static_cast<std::int64_t>(image.size()));
    // Only these four bytes differ between the modes; the rest of the exchange is the same, which
    // lets every case run in both.
    const std::string command = mode == TTransferMode::Program ? Bytes({0xB7, 0xD6, 0xF5, 0x3C})
                                                               : Bytes({0x53, 0xE1, 0xA8, 0xD7});
    std::vector<PeerStep> script{
        {command + BigEndian32(0x2000) + BigEndian32(static_cast<std::uint32_t>(c.ImageSize)), ""}};
    for (PeerStep& step : c.Blocks(image))
        script.push_back(step);
    if (c.StopLineAtLastStep)
        script.back().Before = [this] { Line.Stop(); };
    ScriptedPeer peer(Pty, script);

    const Failure failure = FailureOf([&] { Device.TransferImage(stream, 0x2000, mode); });
    Line.Restart();

    // The mode picks which of the case's two messages is expected.
    const char* message = mode == TTransferMode::Program ? c.ProgramMessage : c.VerifyMessage;
    EXPECT_EQ(failure, (Failure{c.Type, message}));
    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected()));
    EXPECT_EQ(peer.StepsDone(), script.size());
    EXPECT_FALSE(Device.Busy);
    // After a transfer the read limit is 5000 ms, whether or not it failed.
    EXPECT_EQ(ReadTimeout(), 5000);
}

// Each case runs once per mode through Combine. Blocks are 128 bytes, and the unit answers each
// with NUL to go on. Every case that ends in "#" also scripts a good identity reply, because the
// host asks for it before raising the refusal. In BlockCannotBeWritten the line stops within the
// header step, so the one-byte block is never written, and the two modes word that failure
// differently.
INSTANTIATE_TEST_SUITE_P(
    Replies, TransferFailure,
    ::testing::Combine(
        ::testing::Values(
            // "#" names the block's offset in the image; the unit is asked its identity first.
            TransferFailureCase{"HashAtThirdBlock", 384,
                                [](const std::string& image) {
                                    // The third block, at offset 256 or 0x00000100, is answered
                                    // "#", so both modes name that offset.
                                    return std::vector<PeerStep>{
                                        {image.substr(0, 128), Zero},
                                        {Zero + image.substr(128, 128), Zero},
                                        {Zero + image.substr(256, 128), "#"},
                                        IdentityStep(GoodIdentity)};
                                },
                                false, "Write Failed at address 0x00000100 (256).",
                                "Verify Failed at address 0x00000100 (256).", "EFDTBlockRefused"},
            TransferFailureCase{"HashShowsUpperCaseHex", 6912,
                                [](const std::string& image) {
                                    // 6912 bytes make 54 blocks. The loop serves the blocks at 128
                                    // through 6656, and the 54th, at 53 × 128 = 6784 or 0x1A80, is
                                    // refused, which shows the offset printed in upper-case hex.
                                    std::vector<PeerStep> steps{{image.substr(0, 128), Zero}};
                                    for (std::size_t at = 128; at < 6784; at += 128)
                                        steps.push_back({Zero + image.substr(at, 128), Zero});
                                    steps.push_back({Zero + image.substr(6784, 128), "#"});
                                    steps.push_back(IdentityStep(GoodIdentity));
                                    return steps;
                                },
                                false, "Write Failed at address 0x00001A80 (6784).",
                                "Verify Failed at address 0x00001A80 (6784).", "EFDTBlockRefused"},
            TransferFailureCase{"HashToFinalNamesTheLastBlock", 256,
                                [](const std::string& image) {
                                    // A 256-byte image is exactly two blocks, so the third
                                    // exchange is only the ending NUL. Its "#" is reported at 128,
                                    // the offset of the last block sent.
                                    return std::vector<PeerStep>{
                                        {image.substr(0, 128), Zero},
                                        {Zero + image.substr(128, 128), Zero},
                                        {Zero, "#"},
                                        IdentityStep(GoodIdentity)};
                                },
                                false, "Write Failed at address 0x00000080 (128).",
                                "Verify Failed at address 0x00000080 (128).", "EFDTBlockRefused"},
            TransferFailureCase{
                "HashToFinalOfEmptyImage", 0,
                [](const std::string&) {
                    // With no data, the header is followed at once by the ending NUL, and its
                    // refusal is reported at offset 0.
                    return std::vector<PeerStep>{{Zero, "#"}, IdentityStep(GoodIdentity)};
                },
                false, "Write Failed at address 0x00000000 (0).",
                "Verify Failed at address 0x00000000 (0).", "EFDTBlockRefused"},
            // The identity request after "#" cannot be written: its failure wins.
            TransferFailureCase{"HashThenNoIdentity", 128,
                                [](const std::string& image) {
                                    // One 128-byte block is the whole image. The line stops before
                                    // its "#" goes out, so the host reads the refusal but cannot
                                    // write the identity request, and Can't Get ID takes the place
                                    // of the block refusal in both modes.
                                    return std::vector<PeerStep>{{image, "#"}};
                                },
                                true, "Can't Get ID", "Can't Get ID"},
            TransferFailureCase{"FinishedReplyToADataBlock", 256,
                                [](const std::string& image) {
                                    // The reply that ends a successful transfer, given here to the
                                    // first of two blocks, is rejected as unexpected rather than
                                    // taken as the end.
                                    return std::vector<PeerStep>{{image.substr(0, 128), "\x22"}};
                                },
                                false, "Write Failed: Unexpected Response.",
                                "Verify Failed: Unexpected Response."},
            TransferFailureCase{"AcceptedReplyToTheFinalByte", 128,
                                [](const std::string& image) {
                                    // The block is accepted, but the ending NUL also gets NUL
                                    // instead of the ending reply, which counts as unexpected too.
                                    return std::vector<PeerStep>{{image, Zero}, {Zero, Zero}};
                                },
                                false, "Write Failed: Unexpected Response.",
                                "Verify Failed: Unexpected Response."},
            TransferFailureCase{"BlockCannotBeWritten", 1,
                                [](const std::string&) { return std::vector<PeerStep>{}; }, true,
                                "Write Failed: No reply", "Verify Failed: No Reply."}),
        ::testing::Values(TTransferMode::Program, TTransferMode::Verify)),
    [](const auto& info) {
        // Joins the case name and the mode, for example HashAtThirdBlock_Verify.
        return std::string(std::get<0>(info.param).Name) +
               (std::get<1>(info.param) == TTransferMode::Program ? "_Program" : "_Verify");
    });

// A block that gets no reply makes ProgramImage wait the whole 5000 ms transfer limit before
// raising; the check allows 100 ms of slack.
TEST_F(DeviceOnPty, TransferWithoutABlockReplyWaitsItsLimitThenFails) {
    const std::string image = Pattern(128);
    TMemoryStream stream;
    stream.WriteBuffer(image.data(), 128);
    ScriptedPeer peer(
        Pty,
        {{Bytes({0xB7, 0xD6, 0xF5, 0x3C}) + BigEndian32(0) + BigEndian32(128), ""}, {image, ""}});

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([&] { Device.ProgramImage(stream, 0); }),
              (Failure{"EFDTException", "Write Failed: No reply"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected()));
}

class TransferAbort : public DeviceOnPty, public ::testing::WithParamInterface<TTransferMode> {};

TEST_P(TransferAbort, RequestDuringTheBlockPumpEndsTheTransferWithTheAbortByte) {
    const TTransferMode mode = GetParam();
    // 384 bytes make three blocks of 128.
    const std::string image = Pattern(384);
    TMemoryStream stream;
    stream.WriteBuffer(image.data(), 384);
    const std::string command = mode == TTransferMode::Program ? Bytes({0xB7, 0xD6, 0xF5, 0x3C})
                                                               : Bytes({0x53, 0xE1, 0xA8, 0xD7});
    // After block 2 of 3: no continue byte, the final byte is 0xFF, then the identity.
    ScriptedPeer peer(Pty, {{command + BigEndian32(0) + BigEndian32(384), ""},
                            {image.substr(0, 128), Zero},
                            {Zero + image.substr(128, 128), Zero},
                            {Bytes({0xFF}), "\x22"},
                            IdentityStep(GoodIdentity)});
    // The request arrives as an event, handled at the pump after the second block.
    struct AbortingBar : TProgressBar {
        // Set by the test before the transfer and read only inside the timer callback.
        TFlashFDTDevice* Device = nullptr;
        // Runs as the position moves. At 256, the end of the second block, it posts a zero-delay
        // timer instead of setting the flag directly, so the flag is set only when the device next
        // handles events.
        void Changed() override {
            if (Position() == 256)
                QTimer::singleShot(0, [device = Device] { device->AbortRequested = true; });
        }
    } bar;
    bar.Device = &Device;
    Device.ProgressBar = &bar;

    EXPECT_EQ(FailureOf([&] { Device.TransferImage(stream, 0, mode); }),
              (Failure{"EFDTAborted", "Programming Aborted by User."}));

    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected()));
    // The bar stops at 256 because the third block is never sent.
    EXPECT_EQ(bar.Position(), 256);
    EXPECT_TRUE(Device.AbortRequested) << "stays set until the next transfer or erase";
    EXPECT_FALSE(Device.Busy);
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferAbort,
                         ::testing::Values(TTransferMode::Program, TTransferMode::Verify),
                         [](const auto& info) {
                             return info.param == TTransferMode::Program ? "Program" : "Verify";
                         });

// A flag left set from before must not abort a new transfer: the empty image goes through the
// header, the ending NUL answered with the ending reply, and the identity request, without
// throwing.
TEST_F(DeviceOnPty, AStaleAbortRequestIsClearedWhenATransferStarts) {
    TMemoryStream empty;
    Device.AbortRequested = true;
    ScriptedPeer peer(Pty, {{Bytes({0xB7, 0xD6, 0xF5, 0x3C}) + BigEndian32(0) + BigEndian32(0), ""},
                            {Zero, "\x22"},
                            IdentityStep(GoodIdentity)});

    EXPECT_NO_THROW(Device.ProgramImage(empty, 0));
    EXPECT_EQ(Hex(peer.Finish()), Hex(peer.Expected()));
}

TEST_F(DeviceOnPty, TransferBlockSizeOutsideItsBufferIsRefusedBeforeSending) {
    // Each of 0, -1 and 257 lies outside 1 to 256 and is refused before the header is written, and
    // Busy is left clear.
    for (const int size : {0, -1, 257}) {
        SCOPED_TRACE(size);
        Device.TransferBlockSize = size;
        TMemoryStream stream;
        stream.WriteBuffer("abcd", 4);
        ScriptedPeer peer(Pty, {});

        EXPECT_EQ(FailureOf([&] { Device.ProgramImage(stream, 0); }),
                  (Failure{"EFDTException", "Transfer block size must lie between 1 and 256"}));
        EXPECT_EQ(Hex(peer.Finish()), "");
        EXPECT_FALSE(Device.Busy);
    }
}
