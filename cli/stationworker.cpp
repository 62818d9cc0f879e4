#include "cli/stationworker.h"

#include "cli/console.h"
#include "cli/run.h"
#include "station/trace.h"

#include "platform/exceptions.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

// The worker's status: every change of the step, the bar and each line as an event.
class TWorkerStatus : public TRunStatus {
public:
    // lost runs once, at the first event that cannot reach the station.
    TWorkerStatus(std::FILE* out, std::function<void()> lost)
        : FOut(out), FLost(std::move(lost)), FLabel([this] { Send({TWorkerEventKind::Caption, {}, FLabel.Caption()}); }),
          FBar([this] {
              Send({TWorkerEventKind::Bar, {FBar.Min(), FBar.Max(), FBar.Position()}, {}});
          }) {}

    TLabel& Label() override { return FLabel; }
    TProgressBar& Bar() override { return FBar; }
    void Line(const std::string& text) override { Send({TWorkerEventKind::Line, {}, text}); }
    void Prompt(const std::string& text) override { Send({TWorkerEventKind::Prompt, {}, text}); }
    void BootMethodAnswer(const std::string& line, bool tried) override {
        Send({TWorkerEventKind::BootMethod, {tried ? 1 : 0}, line});
    }
    // A worker has no terminal to ask on; the run never asks one.
    void Ask(const std::string& text) override { Line(text); }
    void EndLine() override {}

    void Send(const TWorkerEvent& event) {
        if (!WriteLine(FOut, FormatWorkerEvent(event)) && FLost)
            std::exchange(FLost, nullptr)();
    }

private:
    std::FILE* FOut;
    std::function<void()> FLost;
    TWatchedControl<TLabel> FLabel;
    TWatchedControl<TProgressBar> FBar;
};

// A unit that answered the identity request left its 20-character text.
bool IdentityReported(const TUnitIdentity& identity) {
    return !identity.Text.empty();
}

} // namespace

int RunStationWorker(const TCliOptions& options, TInterruptWatch& watch) {
    std::unique_ptr<TConsoleRun> run;
    // Nobody is left to record this unit: the loader is told as for Ctrl-C.
    TWorkerStatus status(stdout, [&run] {
        if (run)
            run->Run().RequestStop();
    });
    run = std::make_unique<TConsoleRun>(options, status, watch);
    std::unique_ptr<TWireTrace> trace;
    if (!options.TraceDir.empty()) {
        const std::string path = options.TraceFile.empty()
                                     ? TraceFilePath(options.TraceDir, options.Port)
                                     : options.TraceFile;
        try {
            trace = std::make_unique<TWireTrace>(path, options.Port);
        } catch (const Exception& e) {
            // No unit is programmed without its trace.
            status.Send({TWorkerEventKind::Unrecorded, {}, e.Message()});
            status.Send({TWorkerEventKind::Outcome, {ExitFailed}, e.Message()});
            return ExitFailed;
        }
        run->Run().Flash().Device.Port.SetObserver(trace.get());
    }
    const TRunOutcome outcome = run->Perform();
    if (trace) {
        trace->End(outcome.Text);
        if (!trace->Error().empty())
            status.Send({TWorkerEventKind::Unrecorded, {}, trace->Error()});
    }
    for (const std::string& line : outcome.Advice)
        status.Send({TWorkerEventKind::Advice, {}, line});
    if (const TExeProgrammingInfo* info = run->Run().Info())
        status.Send({TWorkerEventKind::Title, {}, info->ImageTitle()});
    if (!run->ImageSha256().empty())
        status.Send({TWorkerEventKind::Image, {}, run->ImageSha256()});
    if (outcome.Differs)
        status.Send({TWorkerEventKind::Differs, {}, {}});
    if (outcome.FailedAddress)
        status.Send({TWorkerEventKind::Address, {*outcome.FailedAddress}, {}});
    if (outcome.PortUnavailable)
        status.Send({TWorkerEventKind::PortUnavailable, {}, {}});
    const TUnitIdentity& identity = run->Run().Flash().Identity;
    if (IdentityReported(identity))
        status.Send({TWorkerEventKind::Identity,
                     {identity.FlashStart, identity.FlashLength, identity.CheckSeed},
                     identity.Text});
    status.Send({TWorkerEventKind::Outcome, {outcome.ExitCode}, outcome.Text});
    return outcome.ExitCode;
}
