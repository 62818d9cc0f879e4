/*
 * Plays the unit on the other end of a pseudo-terminal from its own thread. For each scripted step
 * it waits until the host has written as many bytes as the step expects, runs the step's Before
 * hook and pause, then sends the reply. After the script, an optional repeat step is served until
 * reading fails, and then everything else the host sends is recorded. Finish stops the thread
 * through a wake-up pipe and returns every byte received. LineStopper holds and resumes output on
 * the slave, and the remaining functions build byte strings and print them in hex.
 */
#include "tests/loader/peer.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

using namespace std::chrono_literals;

ScriptedPeer::ScriptedPeer(TestPty& pty, std::vector<PeerStep> script,
                           std::optional<PeerStep> repeat)
    : FPty(pty), FScript(std::move(script)), FRepeat(std::move(repeat)) {
    // Finish writes to this pipe to wake a receive that is blocked; without it, the thread could
    // wait forever for host bytes that never come.
    if (!OpenPipe(FWakeRead, FWakeWrite, O_CLOEXEC | O_NONBLOCK))
        throw std::runtime_error("cannot make the peer's wake-up pipe");
    FThread = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    Finish();
}

// Safe to call again: the destructor calls it too, so the thread is joined exactly once and the
// recorded bytes stay available.
std::string ScriptedPeer::Finish() {
    if (!FFinished) {
        FStop = true;
        // The byte only wakes the reader; its value is never used.
        [[maybe_unused]] const ssize_t woken = write(FWakeWrite.Get(), "", 1);
        FThread.join();
        FFinished = true;
    }
    return FReceived;
}

std::string ScriptedPeer::Expected() const {
    std::string all;
    for (const PeerStep& step : FScript)
        all += step.Expect;
    return all;
}

bool ScriptedPeer::ReadUntil(std::size_t total) {
    // Until the test finishes, the peer waits for the host as long as it takes; after that, only
    // while the host still sends, so that a stop request ends a step the host never sends.
    while (FReceived.size() < total) {
        const std::size_t wanted = total - FReceived.size();
        if (!FStop) {
            FReceived += FPty.ReceiveUntilWoken(wanted, FWakeRead.Get());
            continue;
        }
        // Once stopping, the peer polls in 20 ms slices, and an empty slice ends the read with
        // false, so a step the host never completes is abandoned.
        const std::string chunk = FPty.Receive(wanted, 20ms);
        FReceived += chunk;
        if (chunk.empty())
            return false;
    }
    return true;
}

void ScriptedPeer::Serve() {
    auto serveStep = [this](const PeerStep& step) {
        // The target counts all bytes received so far: after 10 bytes, a 4-byte Expect waits until
        // 14 have arrived. A step with an empty Expect passes at once.
        if (!ReadUntil(FReceived.size() + step.Expect.size()))
            return false;
        if (step.Before)
            step.Before();
        if (step.Pause.count() > 0)
            std::this_thread::sleep_for(step.Pause);
        FPty.Send(step.Reply);
        return true;
    };
    for (const PeerStep& step : FScript) {
        if (!serveStep(step))
            return;
        // Counted only after the reply has been sent, so StepsDone shows how far the unit actually
        // answered.
        ++FStepsDone;
    }
    while (FRepeat && serveStep(*FRepeat)) {
    }
    // Whatever else the host sends until the test is done.
    ReadUntil(std::string::npos);
}

LineStopper::LineStopper(const std::string& slavePath) {
    FSlave.Reset(open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!FSlave.Valid())
        throw std::runtime_error("cannot open the pty slave");
}

LineStopper::~LineStopper() {
    Restart();
}

void LineStopper::Stop() {
    // TCOOFF suspends output on the slave, so the host's writes are held until Restart sends
    // TCOON; the destructor restarts the line so that no stop outlasts its test.
    tcflow(FSlave.Get(), TCOOFF);
}

void LineStopper::Restart() {
    tcflow(FSlave.Get(), TCOON);
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Upper-case pairs separated by single spaces, so "\x01\xAB" prints as "01 AB" and an empty
    // string as "".
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string BigEndian32(std::uint32_t value) {
    // Most significant byte first: 0x2000 becomes 00 00 20 00.
    return Bytes({static_cast<int>(value >> 24), static_cast<int>(value >> 16 & 0xFF),
                  static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)});
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    // Only the low 8 bits of each value are kept.
    for (const int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

std::string IdentityReply(std::uint16_t seed, std::uint32_t start, std::uint32_t length,
                          const std::string& text20) {
    // Two seed bytes plus a four-byte start and a four-byte length make 10 bytes. The text fills
    // the rest, is padded with spaces to 30, and is cut if longer.
    std::string reply = Bytes({seed >> 8, seed & 0xFF}) + BigEndian32(start) + BigEndian32(length);
    reply += text20;
    reply.resize(30, ' ');
    return reply;
}

PeerStep IdentityStep(const std::string& reply) {
    return {IdentityRequest, reply};
}
