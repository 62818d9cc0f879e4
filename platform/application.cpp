/*
 * Keeps the program's title and its single exception handler in function-local statics, which are
 * created on first use, so either can be set before anything else runs. HandleException passes an
 * exception to the installed handler or, when none is installed, prints ExceptionDisplayText of
 * its message to stderr. Guarded and every TTimer tick route their exceptions through it.
 * WaitProcessingMessages and TTimer both run on Qt's event loop.
 */
#include "platform/application.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {
std::string& TitleStorage() {
    static std::string title;
    return title;
}
Application::ExceptionHandler& HandlerStorage() {
    static Application::ExceptionHandler handler;
    return handler;
}
} // namespace

namespace Application {

void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

const std::string& Title() {
    return TitleStorage();
}
void SetTitle(const std::string& title) {
    TitleStorage() = title;
}

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
    // The old handler is moved out before the new one is moved in, and it is returned so the
    // caller can reinstall it later.
    ExceptionHandler old = std::move(HandlerStorage());
    HandlerStorage() = std::move(handler);
    return old;
}

void HandleException(const std::exception& e) {
    if (HandlerStorage()) {
        HandlerStorage()(e);
        return;
    }
    std::fprintf(stderr, "%s\n", ExceptionDisplayText(e.what()).c_str());
}

void Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

} // namespace Application

std::string ExceptionDisplayText(const std::string& message) {
    // The byte is read as unsigned char so that bytes above 127 sort high. "Disk full" ends in
    // 'l', which sorts after '.', and gains a full stop. "Done!" and "(none)" end in '!' and ')',
    // which sort before '.', and stay as they are.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void WaitProcessingMessages(int ms) {
    if (ms <= 0)
        return;
    // A nested event loop sleeps in the event dispatcher until the timer or another event
    // arrives: the wait handles everything meanwhile and never spins.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec(QEventLoop::AllEvents);
}

TTimer::TTimer() : FTimer(std::make_unique<QTimer>()) {
    // The lambda captures this. The QTimer is owned through FTimer, so it is destroyed together
    // with the TTimer it calls back.
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
    Restart();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled) {
    FEnabled = enabled;
    Restart();
}

void TTimer::SetInterval(int ms) {
    FInterval = ms;
    Restart();
}

void TTimer::Restart() {
    // An interval of 0 or less stops the timer instead of starting a zero-interval one.
    if (FEnabled && FInterval > 0)
        FTimer->start(FInterval);
    else
        FTimer->stop();
}

void TTimer::Tick() {
    // Checking FEnabled here drops a tick that was already queued before SetEnabled(false).
    if (!FEnabled || !OnTimer)
        return;
    Application::Guarded([this] { OnTimer(this); });
}
