#include "sim/unit.h"

#include <sys/prctl.h>

#include "platform/deadline.h"
#include "platform/exceptions.h"
#include "platform/output_file.h"
#include "sim/line.h"
#include "sim/model.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The host's read time limit for each reply, in milliseconds: the shortest it ever uses for
// that exchange. A slow reply arrives at three quarters of it.
int HostLimitMs(SimExchange exchange) {
    switch (exchange) {
    case SimExchange::UserConnect:
        return 1000;
    case SimExchange::BootConnect:
        return 100;
    case SimExchange::BaudRegister:
    case SimExchange::Ack:
    case SimExchange::Identity:
        return 500;
    case SimExchange::Erase:
    case SimExchange::Block:
    case SimExchange::Final:
        return 5000;
    }
    return 100;
}
constexpr double KSlowReplyShare = 0.75;

// What the extra-reply-bytes fault appends, and how many bytes of noise follow each reply.
const std::string KExtraReplyBytes = "\xA5\x5A\xA5";
constexpr int KNoiseBytes = 4;

Clock::duration CharacterTime(const SimLine& line) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(line.BitsPerCharacter() / line.BitsPerSecond));
}

std::string ErrnoText() {
    return std::strerror(errno);
}

std::ofstream OpenTraceFile(const std::string& path) {
    std::ofstream file;
    if (path.empty())
        return file;
    file.open(path, std::ios::out | std::ios::trunc);
    if (!file)
        throw Exception("Cannot write the trace file " + path + ": " + ErrnoText());
    return file;
}

} // namespace

class SimulatedUnit::Impl {
public:
    explicit Impl(SimConfig config);
    ~Impl();

    void Start();
    void Stop();

    const std::string& SlavePath() const { return FLine.SlavePath(); }
    const std::string& PortName() const { return FLine.PortName(); }
    std::vector<std::uint8_t> Flash() const;
    std::vector<std::string> Trace() const;
    SimStatus Status() const;
    bool WaitFor(const std::function<bool(const SimStatus&)>& condition,
                 std::chrono::milliseconds timeout) const;

private:
    bool HasFault(SimFaultKind kind) const;

    void Serve();
    void ProcessByte(const SimReceived& received);
    void ProcessModemLines(const SimModemLevels& levels);
    // Wire timing: the host's turnaround ends with its first byte after a reply.
    void NoteHostTurnaround(Clock::time_point arrival);
    // Wire timing: a reply's last byte is written; due is when the wire would have had it.
    void NoteReplyEnd(Clock::time_point due);
    // Wire timing: writes one byte (and what travels with it) so that it is through the pty
    // by the time the wire would have delivered it.
    bool WriteOnTime(const std::string& bytes, Clock::time_point due, Clock::duration perByte);
    bool Perform(const SimAction& action);
    void SendReply(const SimAction& action);
    void NoteIgnored(const SimReceived& received, const SimLine& listening);
    void FlushIgnored();

    void AddTrace(const std::string& text);
    void SaveFlash();
    void Publish();
    SimStatus StatusLocked() const;

    SimConfig FConfig;
    const Clock::time_point FCreated = Clock::now();

    mutable std::mutex FMutex; // guards the model, the trace and the published status
    mutable std::condition_variable FChanged;
    SimUnitModel FModel;
    SimStatus FPublished;
    std::vector<std::string> FTrace;
    bool FServing = false;
    std::string FError;

    std::ofstream FTraceFile;
    SimPtyLine FLine;

    std::thread FThread;
    Clock::time_point FReceiveFree{}; // wire timing: when the receiver is free again
    Clock::time_point FReplyEnd{};    // wire timing: the last reply's end, until the host's next byte
    Clock::duration FWriteTime{};     // wire timing: how long a write to the pty takes, averaged
    SimWireTiming FWire;
    std::minstd_rand FNoise{1};
    bool FModelListening = true; // copied from the model with each byte
    int FIgnoredRun = 0;
    std::string FIgnoredWhy;
};

SimulatedUnit::Impl::Impl(SimConfig config)
    : FConfig(std::move(config)), FModel(FConfig), FTraceFile(OpenTraceFile(FConfig.TracePath)),
      FLine(FConfig.LinkPath, [this](const std::string& text) { AddTrace(text); }) {
    if (FConfig.ResetPin)
        FLine.ListenForModemLines();
    FPublished = FModel.Status();
}

SimulatedUnit::Impl::~Impl() {
    Stop();
}

void SimulatedUnit::Impl::Start() {
    if (FThread.joinable())
        return;
    {
        std::lock_guard lock(FMutex);
        if (!FLine.IsOpen())
            return; // hung up: nothing left to serve
        FServing = true;
    }
    FLine.ClearStop();
    FThread = std::thread([this] { Serve(); });
}

void SimulatedUnit::Impl::Stop() {
    if (FThread.joinable()) {
        FLine.RequestStop();
        FThread.join();
    }
    if (!FConfig.FlashOutPath.empty())
        SaveFlash();
}

std::vector<std::uint8_t> SimulatedUnit::Impl::Flash() const {
    std::lock_guard lock(FMutex);
    return FModel.Flash();
}

std::vector<std::string> SimulatedUnit::Impl::Trace() const {
    std::lock_guard lock(FMutex);
    return FTrace;
}

SimStatus SimulatedUnit::Impl::StatusLocked() const {
    SimStatus status = FPublished;
    status.Serving = FServing;
    status.Error = FError;
    status.Wire = FWire;
    return status;
}

SimStatus SimulatedUnit::Impl::Status() const {
    std::lock_guard lock(FMutex);
    return StatusLocked();
}

bool SimulatedUnit::Impl::WaitFor(const std::function<bool(const SimStatus&)>& condition,
                                  std::chrono::milliseconds timeout) const {
    const TDeadline deadline = TDeadline::In(timeout);
    std::unique_lock lock(FMutex);
    return FChanged.wait_until(lock, deadline.When(), [&] { return condition(StatusLocked()); });
}

void SimulatedUnit::Impl::Publish() {
    {
        std::lock_guard lock(FMutex);
        FPublished = FModel.Status();
    }
    FChanged.notify_all();
}

void SimulatedUnit::Impl::AddTrace(const std::string& text) {
    char stamp[32];
    const std::chrono::duration<double> since = Clock::now() - FCreated;
    std::snprintf(stamp, sizeof stamp, "%9.3f ", since.count());
    const std::string line = stamp + text;
    if (FTraceFile.is_open()) {
        FTraceFile << line << '\n';
        FTraceFile.flush();
    }
    if (FConfig.OnTrace)
        FConfig.OnTrace(line);
    if (FConfig.KeepTrace) {
        std::lock_guard lock(FMutex);
        FTrace.push_back(line);
    }
}

void SimulatedUnit::Impl::SaveFlash() {
    try {
        WriteFileReplacing(FConfig.FlashOutPath, Flash(), NewFileMode());
    } catch (const Exception& e) {
        AddTrace("flash file: " + e.Message());
    }
}

void SimulatedUnit::Impl::Serve() {
    // A timed wait may end up to the thread's timer slack (50 us by default) late; each reply
    // byte's deadline must be met to the microsecond.
    if (FConfig.WireTiming) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        FLine.SetPunctual(true);
    }
    std::deque<SimReceived>& input = FLine.Input();
    while (!FLine.StopRequested()) {
        if (input.empty()) {
            FlushIgnored();
            if (!FLine.WaitForInput())
                break;
            continue;
        }
        const SimReceived received = input.front();
        input.pop_front();
        if (received.Lines) {
            ProcessModemLines(*received.Lines);
            continue;
        }
        if (FConfig.WireTiming) {
            SimLine listening;
            {
                std::lock_guard lock(FMutex);
                listening = FModel.ListeningLine();
            }
            // Only a reply shows when a byte was received, and it starts from this time:
            // no wait per byte here, whose wake-ups would each come late and cost a core.
            FReceiveFree = std::max(FReceiveFree, received.Arrival) + CharacterTime(listening);
            NoteHostTurnaround(received.Arrival);
        }
        ProcessByte(received);
        if (!FLine.IsOpen())
            break; // hung up
    }
    FlushIgnored();
    std::lock_guard lock(FMutex);
    FError = FLine.Error();
    FServing = false;
    FChanged.notify_all();
}

void SimulatedUnit::Impl::NoteHostTurnaround(Clock::time_point arrival) {
    if (FReplyEnd == Clock::time_point{})
        return;
    const Clock::duration gap = arrival - FReplyEnd;
    FReplyEnd = {};
    if (gap < Clock::duration::zero() || gap >= SimWireTiming::KProtocolWait)
        return;
    std::lock_guard lock(FMutex);
    FWire.HostTurnaround += gap;
    ++FWire.HostTurnarounds;
}

void SimulatedUnit::Impl::NoteReplyEnd(Clock::time_point due) {
    FReplyEnd = Clock::now();
    {
        std::lock_guard lock(FMutex);
        FWire.RepliesLate += std::max(FReplyEnd - due, Clock::duration::zero());
        ++FWire.Replies;
    }
    FChanged.notify_all();
}

bool SimulatedUnit::Impl::WriteOnTime(const std::string& bytes, Clock::time_point due,
                                      Clock::duration perByte) {
    // A write to a pty takes tens of microseconds, much of it the kernel handing the bytes on
    // to the host, so it starts that much early; never by more than half a character, so the
    // bytes still go one by one at the wire's pace.
    const Clock::duration early = std::min(
        {FWriteTime, perByte / 2, Clock::duration(SimWireTiming::KMaxWriteLead)});
    if (!FLine.SleepUntil(TDeadline::At(due - early)))
        return false;
    const Clock::time_point begun = Clock::now();
    if (!FLine.Write(bytes))
        return false;
    const Clock::duration took = Clock::now() - begun;
    FWriteTime += (took - FWriteTime) / 8;
    return true;
}

void SimulatedUnit::Impl::ProcessModemLines(const SimModemLevels& levels) {
    std::vector<SimAction> actions;
    {
        std::lock_guard lock(FMutex);
        FModel.ModemLinesChanged(levels);
        actions = FModel.TakeActions();
    }
    for (const SimAction& action : actions)
        if (!Perform(action))
            break;
    Publish();
}

void SimulatedUnit::Impl::ProcessByte(const SimReceived& received) {
    std::vector<SimAction> actions;
    bool heard = true;
    SimLine listening;
    {
        std::lock_guard lock(FMutex);
        listening = FModel.ListeningLine();
        FModelListening = FModel.Listening();
        // A pty that cannot be asked is not held against the host.
        heard = FConfig.LenientLine || !received.Line || FModel.Hears(*received.Line);
        if (!heard)
            FModel.CountIgnored(1);
        FModel.Feed(received.Byte, heard);
        actions = FModel.TakeActions();
    }
    if (heard)
        FlushIgnored();
    else
        NoteIgnored(received, listening);
    for (const SimAction& action : actions)
        if (!Perform(action))
            break;
    Publish();
}

void SimulatedUnit::Impl::NoteIgnored(const SimReceived& received, const SimLine& listening) {
    std::string why;
    if (!FModelListening) {
        why = "a wrong register value put the unit at another speed";
    } else {
        why = "the host is at " + std::to_string(received.Line->BitsPerSecond) + " bits/s, " +
              (received.Line->TwoStopBits ? "2 stop bits" : "1 stop bit") +
              "; the unit listens at " + listening.Describe();
    }
    if (FIgnoredRun > 0 && why != FIgnoredWhy)
        FlushIgnored();
    FIgnoredWhy = why;
    ++FIgnoredRun;
}

void SimulatedUnit::Impl::FlushIgnored() {
    if (FIgnoredRun == 0)
        return;
    AddTrace("line: ignored " + std::to_string(FIgnoredRun) + " bytes: " + FIgnoredWhy);
    FIgnoredRun = 0;
}

bool SimulatedUnit::Impl::Perform(const SimAction& action) {
    switch (action.What) {
    case SimAction::Note:
        AddTrace(action.Bytes);
        return true;
    case SimAction::Reply:
        SendReply(action);
        return !FLine.StopRequested();
    case SimAction::FlashSettled:
        if (!FConfig.FlashOutPath.empty())
            SaveFlash();
        return true;
    case SimAction::Hangup:
        FLine.HangUp();
        return false;
    }
    return true;
}

void SimulatedUnit::Impl::SendReply(const SimAction& action) {
    // Extra bytes and noise travel in the same write as the reply's last byte: a pty hands the
    // host a write as a whole, so they are in before the host's next discard and can never be
    // read as the next reply.
    std::string trailer;
    if (HasFault(SimFaultKind::ExtraReplyBytes))
        trailer += KExtraReplyBytes;
    if (HasFault(SimFaultKind::Noise))
        for (int i = 0; i < KNoiseBytes; ++i)
            trailer += static_cast<char>(FNoise() & 0xFF);
    const std::string& reply = action.Bytes;
    const Clock::duration perByte = CharacterTime(action.Line);
    // On the wire the reply starts once the request's last byte is in, however late this
    // thread got to it; every byte after that has an absolute deadline from there.
    Clock::time_point start = FConfig.WireTiming ? FReceiveFree : Clock::now();
    if (HasFault(SimFaultKind::SlowReply)) {
        const Clock::duration onWire =
            FConfig.WireTiming ? perByte * static_cast<long>(reply.size()) : Clock::duration{};
        const auto limit = std::chrono::duration_cast<Clock::duration>(
            std::chrono::milliseconds(HostLimitMs(action.Exchange)) * KSlowReplyShare);
        start += limit - onWire;
        if (!FLine.SleepUntil(TDeadline::At(start)))
            return;
    }
    if (!FConfig.WireTiming) {
        FLine.Write(reply + trailer);
        return;
    }
    // Each byte is there once its last stop bit is: the n-th at n character times after the
    // reply starts, so time spent writing does not add up over a reply.
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const bool last = i + 1 == reply.size();
        const auto onWire = perByte * static_cast<long>(i + 1);
        if (!WriteOnTime(reply.substr(i, 1) + (last ? trailer : std::string()), start + onWire,
                         perByte))
            return;
        if (last)
            NoteReplyEnd(start + onWire);
    }
}

bool SimulatedUnit::Impl::HasFault(SimFaultKind kind) const {
    return std::any_of(FConfig.Faults.begin(), FConfig.Faults.end(),
                       [kind](const SimFault& fault) { return fault.Kind == kind; });
}

SimulatedUnit::SimulatedUnit(SimConfig config) : FImpl(std::make_unique<Impl>(std::move(config))) {}
SimulatedUnit::~SimulatedUnit() = default;
const std::string& SimulatedUnit::SlavePath() const {
    return FImpl->SlavePath();
}
const std::string& SimulatedUnit::PortName() const {
    return FImpl->PortName();
}
void SimulatedUnit::Start() {
    FImpl->Start();
}
void SimulatedUnit::Stop() {
    FImpl->Stop();
}
std::vector<std::uint8_t> SimulatedUnit::Flash() const {
    return FImpl->Flash();
}
std::vector<std::string> SimulatedUnit::Trace() const {
    return FImpl->Trace();
}
SimStatus SimulatedUnit::Status() const {
    return FImpl->Status();
}
bool SimulatedUnit::WaitFor(const std::function<bool(const SimStatus&)>& condition,
                            std::chrono::milliseconds timeout) const {
    return FImpl->WaitFor(condition, timeout);
}
