#include "platform/interrupt.h"

#include "platform/exceptions.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/terminal.h"

#include <QMetaObject>
#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gCount{0};
// Set by the handler, watched in the event loop; auto-reset.
HANDLE gWake = nullptr;
// Set by the first signal and never reset: ends a wait for standard input.
HANDLE gInterrupted = nullptr;

// The event another process sets to stop this one as Ctrl-C does: one name per process.
std::wstring StopEventName(std::int64_t pid) {
    return L"Local\\DaltovenFlashStop." + std::to_wstring(pid);
}

void Record(int signal) {
    int none = 0;
    gSignal.compare_exchange_strong(none, signal);
    ++gCount;
    if (gWake != nullptr)
        ::SetEvent(gWake);
    if (gInterrupted != nullptr)
        ::SetEvent(gInterrupted);
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        Record(SignalInterrupt);
        return TRUE;
    case CTRL_BREAK_EVENT:
        Record(SignalTerminate);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Record(SignalHangUp);
        // The process ends when this returns (or after the system's five seconds): the
        // time until then is the run's to stop the unit's transfer and write its record.
        ::Sleep(4500);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

struct TInterruptWatch::TSystem {
    THandle Wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    THandle StopEvent;
    THandle Interrupted{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Waits for the stop event on a thread of its own, so the flag is set at once, as the
    // console's handler sets it; Quit ends that thread.
    THandle Quit{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread StopWaiter;
    std::unique_ptr<QWinEventNotifier> Notifier;
};

TInterruptWatch::TInterruptWatch() : FSystem(std::make_unique<TSystem>()) {
    TSystem& system = *FSystem;
    system.StopEvent.Reset(::CreateEventW(
        nullptr, FALSE, FALSE, StopEventName(static_cast<std::int64_t>(::GetCurrentProcessId())).c_str()));
    if (!system.Wake.Valid() || !system.Interrupted.Valid() || !system.StopEvent.Valid() ||
        !system.Quit.Valid())
        throw Exception("Cannot create the interrupt events: " + SystemErrorText(::GetLastError()));
    gSignal = 0;
    gCount = 0;
    gWake = system.Wake.Get();
    gInterrupted = system.Interrupted.Get();
    system.Notifier = std::make_unique<QWinEventNotifier>(system.Wake.Get());
    QObject::connect(system.Notifier.get(), &QWinEventNotifier::activated, [this] {
        if (OnInterrupt)
            OnInterrupt();
    });
    system.StopWaiter = std::thread([stop = system.StopEvent.Get(), quit = system.Quit.Get()] {
        const HANDLE handles[2] = {quit, stop};
        while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            Record(SignalInterrupt);
    });
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

TInterruptWatch::~TInterruptWatch() {
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    ::SetEvent(FSystem->Quit.Get());
    FSystem->StopWaiter.join();
    FSystem->Notifier.reset();
    gWake = nullptr;
    gInterrupted = nullptr;
}

bool TInterruptWatch::Interrupted() const {
    return gSignal != 0;
}

int TInterruptWatch::Signal() const {
    return gSignal;
}

int TInterruptWatch::Count() const {
    return gCount;
}

bool TInterruptWatch::WaitForStandardInput() const {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE interrupted = FSystem->Interrupted.Get();
    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode)) {
        // A console is signalled by any input record; only a key pressed starts a line (the
        // read that follows waits for its Enter, and a Ctrl-C ends that read too).
        const HANDLE handles[2] = {interrupted, input};
        for (;;) {
            if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                return false;
            INPUT_RECORD record{};
            DWORD got = 0;
            if (!::PeekConsoleInputW(input, &record, 1, &got) || got == 0)
                continue;
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                record.Event.KeyEvent.uChar.UnicodeChar != 0)
                return !Interrupted();
            ::ReadConsoleInputW(input, &record, 1, &got);
        }
    }
    if (::GetFileType(input) == FILE_TYPE_PIPE) {
        // A pipe cannot be waited on: looked at until it has bytes or has ended.
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                return !Interrupted();
            if (::WaitForSingleObject(interrupted, 20) == WAIT_OBJECT_0)
                return false;
        }
    }
    // A file is always ready.
    return !Interrupted();
}

void StopProcess(std::int64_t pid, bool force) {
    if (force) {
        const THandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
        if (process.Valid())
            ::TerminateProcess(process.Get(), 128 + 9);
        return;
    }
    const THandle stop(::OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(pid).c_str()));
    if (stop.Valid())
        ::SetEvent(stop.Get());
    // A process that has no event yet has not begun a run: a Ctrl-C would end it at once.
    else if (const THandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
             process.Valid())
        ::TerminateProcess(process.Get(), 128 + SignalInterrupt);
}

// The reading thread reads only while the watch is enabled, one read at a time; what it read
// waits in Buffer (with Ended for the input's end) until Read takes it.
struct TStandardInputWatch::TSystem {
    std::function<void()> Ready;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Enabled = false;
    bool Quit = false;
    bool Ended = false;
    bool Failed = false;
    std::vector<char> Buffer;
    QObject Context;
    std::thread Reader;
    THandle ReaderThread;

    void Run() {
        std::unique_lock lock(Lock);
        HANDLE thread = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
        ReaderThread.Reset(thread);
        for (;;) {
            Changed.wait(lock, [this] { return Quit || (Enabled && Buffer.empty() && !Ended); });
            if (Quit)
                return;
            lock.unlock();
            char bytes[256];
            const long got = ReadStandardInput(bytes, sizeof bytes);
            lock.lock();
            if (Quit)
                return;
            if (got > 0)
                Buffer.insert(Buffer.end(), bytes, bytes + got);
            else {
                Ended = true;
                Failed = got < 0;
            }
            Notify();
            if (Ended)
                return;
        }
    }

    // Called with the lock held: Ready runs in the event loop once the watch is enabled.
    void Notify() {
        QMetaObject::invokeMethod(&Context, [this] {
            {
                const std::lock_guard lock(Lock);
                if (!Enabled || (Buffer.empty() && !Ended))
                    return;
            }
            Ready();
        }, Qt::QueuedConnection);
    }
};

TStandardInputWatch::TStandardInputWatch(std::function<void()> ready)
    : FSystem(std::make_unique<TSystem>()) {
    FSystem->Ready = std::move(ready);
    FSystem->Reader = std::thread([system = FSystem.get()] { system->Run(); });
}

TStandardInputWatch::~TStandardInputWatch() {
    HANDLE reader = nullptr;
    {
        const std::lock_guard lock(FSystem->Lock);
        FSystem->Quit = true;
        reader = FSystem->ReaderThread.Get();
    }
    FSystem->Changed.notify_all();
    // A read in progress waits for a line that may never come.
    if (reader != nullptr)
        ::CancelSynchronousIo(reader);
    if (reader == nullptr || ::WaitForSingleObject(reader, 1000) == WAIT_OBJECT_0) {
        FSystem->Reader.join();
        return;
    }
    // Still in a read the system would not cancel: once Quit is set the thread touches
    // nothing but its own state, which is left to it.
    FSystem->Reader.detach();
    (void)FSystem.release();
}

void TStandardInputWatch::SetEnabled(bool enabled) {
    {
        const std::lock_guard lock(FSystem->Lock);
        FSystem->Enabled = enabled;
        if (enabled && (!FSystem->Buffer.empty() || FSystem->Ended))
            FSystem->Notify();
    }
    FSystem->Changed.notify_all();
}

long TStandardInputWatch::Read(char* bytes, std::size_t size) {
    const std::lock_guard lock(FSystem->Lock);
    if (FSystem->Buffer.empty())
        return FSystem->Failed ? -1 : 0;
    const std::size_t taken = std::min(size, FSystem->Buffer.size());
    std::copy_n(FSystem->Buffer.begin(), taken, bytes);
    FSystem->Buffer.erase(FSystem->Buffer.begin(), FSystem->Buffer.begin() + static_cast<long>(taken));
    FSystem->Changed.notify_all();
    return static_cast<long>(taken);
}
