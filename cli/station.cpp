#include "cli/station.h"

#include "cli/console.h"
#include "cli/stationview.h"
#include "cli/run.h"
#include "package/block.h"
#include "target/release.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/ownpath.h"
#include "platform/terminal.h"
#include "station/engine.h"

#include <QEventLoop>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Another station's line takes milliseconds; a lock held longer is held by something stuck.
constexpr std::chrono::milliseconds LogLockLimit{5000};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Places --image's file by the release's flash definition and describes it; returns its
// SHA-256. Raises what refuses the release or the file.
std::string PlaceStationImage(const TCliOptions& options, std::FILE* err) {
    TProgrammingRun release(nullptr, nullptr, nullptr);
    try {
        LoadRelease(release, options.Release, PackageBlock());
    } catch (const Exception& e) {
        throw Exception(NoValidImageText(e.Message()));
    }
    const TGivenImage image = PlaceGivenImage(*release.Info(), *options.Image, options.ImageRules);
    for (const std::string& line : image.Description)
        WriteLine(err, line);
    return image.Sha256;
}

// The console's view of the station's engine: the progress block or lines, each unit's outcome
// on standard output (text or JSON), Enter for the next round, Ctrl-C, and the summary.
class TConsoleStation : public TStationObserver {
public:
    TConsoleStation(const TCliOptions& options, TInterruptWatch& watch, std::FILE* out,
                    std::FILE* err, bool terminal)
        : FOptions(options), FWatch(watch), FOut(out), FView(err, terminal, options.Ports),
          FEngine(Settings(options), *this) {
        FWatch.OnInterrupt = [this] { OnInterrupt(); };
    }

    ~TConsoleStation() override { FWatch.OnInterrupt = nullptr; }
    TConsoleStation(const TConsoleStation&) = delete;
    TConsoleStation& operator=(const TConsoleStation&) = delete;

    int Execute() {
        FEngine.StartRound();
        if (!FEngine.IsEnded())
            FLoop.exec();
        FView.Close();
        Summary();
        if (FEngine.StoppedRuns())
            return ExitSignalBase + FWatch.Signal();
        const std::vector<TUnitRecord>& records = FEngine.Records();
        if (!std::all_of(records.begin(), records.end(), UnitSucceeded))
            return ExitFailed;
        return FOutputLost ? ExitOutputLost : ExitProgrammed;
    }

private:
    static TStationSettings Settings(const TCliOptions& options) {
        TStationSettings settings = StationSettings(options, OwnProgramPath());
        settings.LogLockLimit = LogLockLimit;
        settings.SpoolDir = StationDataFolder();
        return settings;
    }

    void Caption(std::size_t port, const std::string& text) override { FView.Caption(port, text); }
    void Bar(std::size_t port, int min, int max, int position) override {
        FView.Bar(port, min, max, position);
    }
    void Line(std::size_t port, const std::string& text) override { FView.Message(port, text); }

    void RecordLost(std::size_t port, const std::string& why) override {
        FView.Message(port, why);
        if (FOptions.Repeat && !std::exchange(FRecordLossShown, true))
            FView.Message(std::string::npos,
                          "No further units: a record could not be written (Ctrl-C ends)");
    }

    void UnitDone(std::size_t port, const TUnitRecord& record) override {
        FView.Done(port, ResultName(record) + ": " + OutcomeShown(record) + " (" +
                             Seconds(record.Seconds) + ")");
        ShowOutcome(FOptions.Json ? UnitJson(record) : record.Port + ": " + OutcomeShown(record));
    }

    void WaitingForReplug(std::size_t port) override {
        FView.Message(port, "Unplug this unit and connect the next one (Ctrl-C ends)");
    }

    void RoundEnded() override {
        FView.Message(std::string::npos, "Connect the next unit and press Enter (Ctrl-C ends)");
        WaitForEnter();
    }

    void LockWaiting() override {
        FView.Message(std::string::npos, "Waiting for another writer's lock on the log " +
                                             FOptions.LogFile + " (Ctrl-C twice gives up)");
    }

    // The wait for the log's lock runs outside the event loop: the count of signals is asked.
    bool LockWaitGivenUp() override {
        if (FWatch.Count() == 1 && !std::exchange(FLockWaitWarned, true))
            FView.Message(std::string::npos, "Ctrl-C again gives up waiting for the log's lock");
        return FWatch.Count() >= 2;
    }

    void RecordsWaiting(std::size_t count, const std::string& why) override {
        FRecordsWaiting = count;
        FView.Message(std::string::npos, RecordsWaitingText(count, why));
    }

    void Ended() override { FLoop.quit(); }

    void ShowOutcome(const std::string& outcome) {
        if (FView.Terminal() && IsTerminal(FOut)) {
            // The same screen: above the block, which would otherwise be drawn over it.
            FView.Message(std::string::npos, outcome);
            return;
        }
        if (!FOutputLost && WriteLine(FOut, outcome))
            return;
        if (!FOutputLost) {
            FOutputLost = true;
            FView.Message(std::string::npos, "Cannot write to standard output (" +
                                                 std::string(std::strerror(errno)) +
                                                 "): the outcomes follow here");
        }
        FView.Message(std::string::npos, outcome);
    }

    void WaitForEnter() {
        if (!FInput)
            FInput = std::make_unique<TStandardInputWatch>([this] { ReadInput(); });
        FInput->SetEnabled(true);
    }

    void ReadInput() {
        char bytes[256];
        const long got = FInput->Read(bytes, sizeof bytes);
        if (got <= 0) {
            // No more input: no one is there to connect another unit.
            FInput->SetEnabled(false);
            FEngine.End();
            return;
        }
        if (std::find(bytes, bytes + got, '\n') == bytes + got)
            return;
        FInput->SetEnabled(false);
        FView.Leave();
        FEngine.StartRound();
    }

    void OnInterrupt() {
        if (FInput)
            FInput->SetEnabled(false);
        // The second ends every wait: a worker that is stopped or does not answer its stop.
        const bool firstStop = !FEngine.StoppedRuns();
        if (FEngine.Stop(FWatch.Count() >= 2) && firstStop)
            FView.Message(std::string::npos,
                          "Stopping every run (Ctrl-C again ends those that do not stop)");
    }

    void Summary() {
        const std::vector<TUnitRecord>& records = FEngine.Records();
        FView.Message(std::string::npos, "Summary: " + UnitTotals(records, FOptions.VerifyOnly));
        if (FRecordsWaiting > 0)
            FView.Message(std::string::npos,
                          std::to_string(FRecordsWaiting) +
                              (FRecordsWaiting == 1 ? " record still waits" : " records still wait") +
                              " for the records database: the next station that writes there "
                              "delivers them");
        for (const TUnitRecord& record : records) {
            std::string line = "  " + record.Port;
            if (FOptions.Repeat)
                line += " #" + std::to_string(record.Unit);
            line += "  " + ResultName(record) + "  " + Seconds(record.Seconds) + "  " +
                    (record.HasIdentity ? "\"" + TrimmedField(record.IdentityText) + "\""
                                        : std::string("(no identity)")) +
                    "  " + OutcomeShown(record);
            FView.Message(std::string::npos, line);
        }
    }

    const TCliOptions& FOptions;
    TInterruptWatch& FWatch;
    std::FILE* FOut;
    TStationView FView;
    std::unique_ptr<TStandardInputWatch> FInput;
    QEventLoop FLoop;
    TStationEngine FEngine;
    // Standard output's reader went away: the outcomes go to standard error instead.
    bool FOutputLost = false;
    bool FRecordLossShown = false;
    bool FLockWaitWarned = false;
    std::size_t FRecordsWaiting = 0;
};

} // namespace

int RunStation(const TCliOptions& options, TInterruptWatch& watch, std::FILE* out, std::FILE* err,
               bool terminal) {
    TCliOptions stationOptions = options;
    if (options.Image) {
        // Placed once before any worker starts: a file that cannot be placed ends the station,
        // and every worker sends the image described here or none.
        try {
            stationOptions.ImageSha256 = PlaceStationImage(options, err);
        } catch (const std::exception& e) {
            WriteLine(err, ExceptionDisplayText(e.what()));
            return ExitFailed;
        }
    }
    TConsoleStation station(stationOptions, watch, out, err, terminal);
    return station.Execute();
}
