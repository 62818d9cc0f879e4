/*
 * Turns a thrown exception into a type name and message that tests can compare, records prompts
 * and handled exceptions, runs the Qt event loop until a condition holds, and points the device
 * and both connection ports at one pseudo-terminal slave before each test.
 */
#include "tests/loader/fixture.h"

#include "platform/deadline.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.Type << " \"" << failure.Message << "\"";
}

// Only std::exception is caught. The dynamic type is demangled, the raw typeid name is kept if
// demangling fails, and an action that returns normally yields "none" with an empty message.
Failure FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        int status = 0;
        // __cxa_demangle allocates its result with malloc, which is why std::free is the deleter.
        const std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
        return {name ? name.get() : typeid(e).name(), e.what()};
    }
    return {"none", ""};
}

ExceptionRecorder::ExceptionRecorder() {
    // The previous handler is kept and put back by the destructor, so recording lasts only as long
    // as this object.
    FPrevious = Application::SetExceptionHandler(
        [this](const std::exception& e) { Messages.emplace_back(e.what()); });
}

ExceptionRecorder::~ExceptionRecorder() {
    Application::SetExceptionHandler(std::move(FPrevious));
}

void RecordingPrompt::ShowPrompt(const std::string& text) {
    Shown.push_back(text);
    FCancelled = false;
}

bool RecordingPrompt::Cancelled() {
    ++CancelledCalls;
    // With a CancelAtCall of 3, the first two calls return false and the third and later ones
    // return true. A value of 0 turns the count off, and each new prompt clears FCancelled.
    return FCancelled || (FCancelAtCall > 0 && CancelledCalls >= FCancelAtCall);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // done() turns true only through the events handled here, so the pump sleeps until the
    // next event; a timer at the deadline is the last one it needs.
    const TDeadline deadline = TDeadline::In(limit);
    QTimer atDeadline;
    atDeadline.setSingleShot(true);
    atDeadline.setTimerType(Qt::PreciseTimer);
    while (!done() && !deadline.Expired()) {
        // Restarted on each pass with the time still left, so the last wake-up lands on the
        // deadline.
        atDeadline.start(deadline.RemainingMs());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

std::vector<PeerStep> SwitchSteps(int r, int b, const std::string& echo) {
    return {{Bytes({0x44, 0x05}), Bytes({r})}, {Bytes({b}), ""}, {"ABCDE", echo}};
}

void DeviceOnPty::SetUp() {
    Device.StatusLabel = &Status;
    Device.ProgressBar = &Bar;
    ConnectPort.SetPort(Pty.SlavePath());
    ProgramPort.SetPort(Pty.SlavePath());
    Info.ConnectPort = &ConnectPort;
    Info.ProgramPort = &ProgramPort;
    Info.BootConnect = "TeMoKPaZ";
    Info.UserConnect = "%02QD7315%03";
    Info.ConnectResponse = "TeMoKPaZ";
    Info.Prompt = &Prompt;
    Device.Port.SetPort(Pty.SlavePath());
    // Marked connected so that tests can call GetId, Erase or a transfer directly, without
    // Connect.
    Device.Port.SetConnected(true);
}
