#include "cli/station.h"

#include "cli/console.h"
#include "cli/run.h"
#include "image/image.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/ownpath.h"
#include "platform/terminal.h"
#include "station/engine.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int DefaultTerminalWidth = 80;
// Another station's line takes milliseconds; a lock held longer is held by something stuck.
constexpr std::chrono::milliseconds LogLockLimit{5000};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Progress of every port: on a terminal a block of one line per port, redrawn in place, with
// messages written above it; otherwise each port's lines as a single run writes them,
// prefixed with the port.
class TStationView {
public:
    TStationView(std::FILE* out, bool terminal, const std::vector<std::string>& ports)
        : FOut(out), FTerminal(terminal) {
        std::size_t width = 0;
        for (const std::string& port : ports)
            width = std::max(width, port.size());
        for (const std::string& port : ports) {
            auto row = std::make_unique<TRow>();
            row->Name = port + std::string(width - port.size(), ' ');
            if (!terminal)
                row->Plain = std::make_unique<TConsoleStatus>(out, false, port + ": ");
            FRows.push_back(std::move(row));
        }
    }

    void Caption(std::size_t port, const std::string& text) {
        TRow& row = *FRows[port];
        if (row.Plain) {
            row.Plain->Label().SetCaption(text);
            return;
        }
        row.Caption = text;
        row.Final.clear();
        row.Percent = 0;
        Redraw();
    }

    void Bar(std::size_t port, int min, int max, int position) {
        TRow& row = *FRows[port];
        TProgressBar& bar = row.Plain ? row.Plain->Bar() : row.Bar;
        bar.SetMin(min);
        bar.SetMax(max);
        bar.SetPosition(position);
        const int percent = ProgressPercent(bar);
        if (row.Plain || percent < 0 || percent == row.Percent)
            return;
        row.Percent = percent;
        Redraw();
    }

    // A line of its own about a port (or none: npos).
    void Message(std::size_t port, const std::string& text) {
        if (port != std::string::npos && FRows[port]->Plain) {
            FRows[port]->Plain->Line(text);
            return;
        }
        const std::string line = port == std::string::npos ? text : Name(port) + ": " + text;
        if (!FTerminal || FClosed) {
            Write(line + "\n");
            return;
        }
        Write(Up() + "\r" + line + "\033[K\n");
        FDrawn = false;
        Redraw();
    }

    // The block stays as it is (the user's Enter moved the cursor below it, say); the next
    // one is drawn below.
    void Leave() { FDrawn = false; }
    // The block stays as it is and is drawn no more: what follows is plain lines below it.
    void Close() {
        Leave();
        FClosed = true;
    }

    // Whether the lines go above a block drawn in place.
    bool Terminal() const { return FTerminal; }

    // The port's unit is done: its line shows the outcome.
    void Done(std::size_t port, const std::string& text) {
        TRow& row = *FRows[port];
        if (row.Plain) {
            row.Plain->EndLine();
            return;
        }
        row.Final = text;
        Redraw();
    }

private:
    struct TRow {
        std::string Name;
        std::string Caption = "Waiting";
        TProgressBar Bar;
        int Percent = 0;
        std::string Final;
        std::unique_ptr<TConsoleStatus> Plain;
    };

    std::string Name(std::size_t port) const { return TrimmedField(FRows[port]->Name); }

    std::string Up() const {
        return FDrawn ? "\033[" + std::to_string(FRows.size()) + "A" : std::string();
    }

    std::string RowText(const TRow& row) const {
        if (!row.Final.empty())
            return row.Name + "  " + row.Final;
        constexpr int BarWidth = TConsoleStatus::BarWidth;
        const int filled = row.Percent * BarWidth / 100;
        return row.Name + "  " + row.Caption + " [" + std::string(filled, '#') +
               std::string(BarWidth - filled, '.') + "] " + std::to_string(row.Percent) + "%";
    }

    void Redraw() {
        // A line longer than the terminal would wrap and move the block.
        const auto width = static_cast<std::size_t>(TerminalWidth(FOut, DefaultTerminalWidth) - 1);
        std::string text = Up();
        for (const auto& row : FRows)
            text += "\r" + RowText(*row).substr(0, width) + "\033[K\n";
        Write(text);
        FDrawn = true;
    }

    void Write(const std::string& text) {
        std::fputs(text.c_str(), FOut);
        std::fflush(FOut);
    }

    std::FILE* FOut;
    bool FTerminal;
    std::vector<std::unique_ptr<TRow>> FRows;
    bool FDrawn = false;
    bool FClosed = false;
};

// Places --image's file by the release's flash definition and describes it; returns its
// SHA-256. Raises what refuses the release or the file.
std::string PlaceStationImage(const TCliOptions& options, std::FILE* err) {
    TProgrammingRun release(nullptr, nullptr, nullptr);
    try {
        LoadReleasePackage(release, options);
    } catch (const Exception& e) {
        throw Exception(NoValidImageText(e.Message()));
    }
    const TPlacedImage image = PlaceGivenImage(options, *release.Info());
    for (const std::string& line : GivenImageLines(*options.Image, image))
        WriteLine(err, line);
    return ImageSha256(image.Bytes);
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
        TStationSettings settings;
        settings.WorkerProgram = OwnProgramPath();
        settings.Ports = options.Ports;
        settings.Release = options.Release;
        if (options.Boot != TBootChoice::Ask)
            settings.Boot = options.Boot == TBootChoice::Boot;
        settings.TraceDir = options.Station.TraceDir;
        settings.LogFile = options.Station.LogFile;
        settings.Repeat = options.Station.Repeat;
        settings.WaitPort = options.Station.WaitPort;
        settings.LogLockLimit = LogLockLimit;
        settings.Image = options.Image;
        if (options.ImageRules.Format)
            settings.ImageFormat = ImageFormatName(*options.ImageRules.Format);
        settings.ImageDropOutside = options.ImageRules.DropOutside;
        settings.ImageSha256 = options.ExpectedImageSha256;
        settings.VerifyOnly = options.VerifyOnly;
        settings.ResetSequence = options.ResetSequence;
        settings.Records = options.Station.Records;
        settings.Operator = options.Station.Operator;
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
        if (FOptions.Station.Repeat && !std::exchange(FRecordLossShown, true))
            FView.Message(std::string::npos,
                          "No further units: a record could not be written (Ctrl-C ends)");
    }

    void UnitDone(std::size_t port, const TUnitRecord& record) override {
        FView.Done(port, ResultName(record) + ": " + record.Message + " (" +
                             Seconds(record.Seconds) + ")");
        ShowOutcome(FOptions.Station.Json ? UnitJson(record) : record.Port + ": " + record.Message);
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
                                             FOptions.Station.LogFile + " (Ctrl-C twice gives up)");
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
        if (!FInput) {
            FInput = StandardInputNotifier();
            QObject::connect(FInput.get(), &QSocketNotifier::activated, [this] { ReadInput(); });
        }
        FInput->setEnabled(true);
    }

    void ReadInput() {
        char bytes[256];
        const long got = ReadStandardInput(bytes, sizeof bytes);
        if (got <= 0) {
            // No more input: no one is there to connect another unit.
            FInput->setEnabled(false);
            FEngine.End();
            return;
        }
        if (std::find(bytes, bytes + got, '\n') == bytes + got)
            return;
        FInput->setEnabled(false);
        FView.Leave();
        FEngine.StartRound();
    }

    void OnInterrupt() {
        if (FInput)
            FInput->setEnabled(false);
        // The second ends every wait: a worker that is stopped or does not answer its stop.
        const bool firstStop = !FEngine.StoppedRuns();
        if (FEngine.Stop(FWatch.Count() >= 2) && firstStop)
            FView.Message(std::string::npos,
                          "Stopping every run (Ctrl-C again ends those that do not stop)");
    }

    // "2 units, 1 programmed, 1 not"; checked units: "3 units, 1 matches, 1 differs, 1 failed",
    // the failed ones (never checked) only when there are any. Ports that could not be opened
    // held no unit: they are counted apart.
    std::string Counts() const {
        std::vector<TUnitRecord> records;
        std::copy_if(FEngine.Records().begin(), FEngine.Records().end(),
                     std::back_inserter(records), [](const TUnitRecord& r) { return !r.PortUnavailable; });
        const auto unavailable = FEngine.Records().size() - records.size();
        return UnitCounts(records) +
               (unavailable == 0 ? std::string()
                                 : "; " + std::to_string(unavailable) +
                                       (unavailable == 1 ? " port" : " ports") + " unavailable");
    }

    std::string UnitCounts(const std::vector<TUnitRecord>& records) const {
        const auto succeeded = std::count_if(records.begin(), records.end(), UnitSucceeded);
        const auto differ = std::count_if(records.begin(), records.end(), [](const TUnitRecord& r) {
            return ResultName(r) == "differs";
        });
        const auto units = static_cast<long>(records.size());
        const std::string total = std::to_string(units) + (units == 1 ? " unit, " : " units, ");
        if (!FOptions.VerifyOnly)
            return total + std::to_string(succeeded) + " programmed, " +
                   std::to_string(units - succeeded) + " not";
        const auto failed = units - succeeded - differ;
        return total + std::to_string(succeeded) + " matches, " + std::to_string(differ) +
               " differs" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : "");
    }

    void Summary() {
        const std::vector<TUnitRecord>& records = FEngine.Records();
        FView.Message(std::string::npos, "Summary: " + Counts());
        if (FRecordsWaiting > 0)
            FView.Message(std::string::npos,
                          std::to_string(FRecordsWaiting) +
                              (FRecordsWaiting == 1 ? " record still waits" : " records still wait") +
                              " for the records database: the next station that writes there "
                              "delivers them");
        for (const TUnitRecord& record : records) {
            std::string line = "  " + record.Port;
            if (FOptions.Station.Repeat)
                line += " #" + std::to_string(record.Unit);
            line += "  " + ResultName(record) + "  " + Seconds(record.Seconds) + "  " +
                    (record.HasIdentity ? "\"" + TrimmedField(record.IdentityText) + "\""
                                        : std::string("(no identity)")) +
                    "  " + record.Message;
            FView.Message(std::string::npos, line);
        }
    }

    const TCliOptions& FOptions;
    TInterruptWatch& FWatch;
    std::FILE* FOut;
    TStationView FView;
    std::unique_ptr<QSocketNotifier> FInput;
    QEventLoop FLoop;
    TStationEngine FEngine;
    // Standard output's reader went away: the outcomes go to standard error instead.
    bool FOutputLost = false;
    bool FRecordLossShown = false;
    bool FLockWaitWarned = false;
    std::size_t FRecordsWaiting = 0;
};

} // namespace

std::string UnitJson(const TUnitRecord& record) {
    QJsonObject object;
    object["record_id"] = QString::fromStdString(record.RecordId);
    object["started_at"] = QString::fromStdString(record.StartedAt);
    object["ended_at"] = QString::fromStdString(record.EndedAt);
    object["program_version"] = QString::fromStdString(ProgramVersion());
    object["port"] = QString::fromStdString(record.Port);
    object["unit"] = record.Unit;
    object["result"] = QString::fromStdString(ResultName(record));
    object["message"] = QString::fromStdString(record.Message);
    object["seconds"] = record.Seconds;
    object["title"] =
        record.Title ? QJsonValue(QString::fromLatin1(record.Title->c_str())) : QJsonValue();
    const auto reported = [&record](const QJsonValue& value) {
        return record.HasIdentity ? value : QJsonValue();
    };
    // The unit's text is Latin-1 bytes, as the window shows it.
    object["identity"] =
        reported(QString::fromLatin1(TrimmedField(record.IdentityText).c_str()));
    object["flash_start"] = reported(static_cast<qint64>(record.FlashStart));
    object["flash_length"] = reported(static_cast<qint64>(record.FlashLength));
    object["check_seed"] = reported(static_cast<int>(record.CheckSeed));
    object["image_sha256"] = record.ImageSha256.empty()
                                 ? QJsonValue()
                                 : QJsonValue(QString::fromStdString(record.ImageSha256));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

int RunStation(const TCliOptions& options, TInterruptWatch& watch, std::FILE* out, std::FILE* err,
               bool terminal) {
    TCliOptions stationOptions = options;
    if (options.Image) {
        // Placed once before any worker starts: a file that cannot be placed ends the station,
        // and every worker sends the image described here or none.
        try {
            stationOptions.ExpectedImageSha256 = PlaceStationImage(options, err);
        } catch (const std::exception& e) {
            WriteLine(err, ExceptionDisplayText(e.what()));
            return ExitFailed;
        }
    }
    TConsoleStation station(stationOptions, watch, out, err, terminal);
    return station.Execute();
}
