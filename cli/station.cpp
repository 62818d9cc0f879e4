#include "cli/station.h"

#include "cli/console.h"
#include "cli/log.h"
#include "cli/portwait.h"
#include "cli/run.h"
#include "cli/trace.h"
#include "cli/worker.h"
#include "platform/application.h"
#include "platform/exceptions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The program itself, whatever became of its file since it started.
const char* const OwnProgram = "/proc/self/exe";
constexpr int DefaultTerminalWidth = 80;
// Another station's line takes milliseconds; a lock held longer is held by something stuck.
constexpr std::chrono::milliseconds LogLockLimit{5000};
const char* const KilledText = "The run on this port did not end at Ctrl-C and was ended at the "
                               "second; the unit may be half-written.";

// A fixed-width field's padding is not part of the text.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

int TerminalWidth(std::FILE* out) {
    winsize size{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return DefaultTerminalWidth;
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

    std::string Name(std::size_t port) const { return Trimmed(FRows[port]->Name); }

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
        const auto width = static_cast<std::size_t>(TerminalWidth(FOut) - 1);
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

class TStation {
public:
    TStation(const TCliOptions& options, TInterruptWatch& watch, std::FILE* out, std::FILE* err,
             bool terminal)
        : FOptions(options), FWatch(watch), FOut(out), FView(err, terminal, options.Ports) {
        for (const std::string& port : options.Ports) {
            auto slot = std::make_unique<TSlot>();
            slot->Port = port;
            FSlots.push_back(std::move(slot));
        }
        if (!options.Station.TraceDir.empty()) {
            std::filesystem::create_directories(options.Station.TraceDir);
            FTraceFiles = TraceFilePaths(options.Station.TraceDir, options.Ports);
        }
        if (!options.Station.LogFile.empty())
            FLog = std::make_unique<TAppendLog>(
                options.Station.LogFile,
                TLogLockWait{LogLockLimit, [this] { return LockWaitGivenUp(); },
                             [this] {
                                 FView.Message(std::string::npos,
                                               "Waiting for another writer's lock on the log " +
                                                   FOptions.Station.LogFile +
                                                   " (Ctrl-C twice gives up)");
                             }});
        FWatch.OnInterrupt = [this] { OnInterrupt(); };
    }

    ~TStation() { FWatch.OnInterrupt = nullptr; }
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    int Execute() {
        for (std::size_t i = 0; i < FSlots.size(); ++i)
            StartUnit(i);
        FLoop.exec();
        FView.Close();
        Summary();
        if (FInterruptedRun)
            return ExitSignalBase + FWatch.Signal();
        const bool allProgrammed =
            std::all_of(FRecords.begin(), FRecords.end(),
                        [](const TUnitRecord& r) { return r.ExitCode == ExitProgrammed; });
        if (!allProgrammed)
            return ExitFailed;
        return FOutputLost ? ExitOutputLost : ExitProgrammed;
    }

private:
    struct TSlot {
        std::string Port;
        int Units = 0;
        std::unique_ptr<QProcess> Worker;
        QElapsedTimer Clock;
        TUnitRecord Current;
        bool HaveOutcome = false;
        bool Waiting = false;
        std::unique_ptr<TPortReplug> Replug;
        // Why the unit's trace could not be written whole; empty when it was.
        std::string Unrecorded;
        // Ended by the station at a second Ctrl-C.
        bool Killed = false;
    };

    QStringList WorkerLine(std::size_t index) const {
        TArguments args = {"--port", FSlots[index]->Port};
        if (FOptions.Release)
            args.insert(args.end(), {"--release", *FOptions.Release});
        if (FOptions.Boot == TBootChoice::Boot)
            args.push_back("--boot");
        else if (FOptions.Boot == TBootChoice::NoBoot)
            args.push_back("--no-boot");
        if (!FOptions.Station.TraceDir.empty())
            args.insert(args.end(), {"--trace", FOptions.Station.TraceDir,
                                     std::string("--") + TraceFileOption, FTraceFiles[index]});
        if (FOptions.Image) {
            args.insert(args.end(), {"--image", *FOptions.Image, std::string("--") + ImageSha256Option,
                                     FOptions.ExpectedImageSha256});
            if (FOptions.ImageRules.Format)
                args.insert(args.end(), {"--image-format", ImageFormatName(*FOptions.ImageRules.Format)});
            if (FOptions.ImageRules.DropOutside)
                args.push_back("--image-outside=drop");
        }
        if (FOptions.VerifyOnly)
            args.push_back("--verify-only");
        QStringList line;
        // Escaped to ASCII, so Latin-1 is as good as any encoding here.
        for (const std::string& arg : WorkerArguments(args))
            line << QString::fromLatin1(arg.data(), static_cast<qsizetype>(arg.size()));
        return line;
    }

    void StartUnit(std::size_t index) {
        TSlot& slot = *FSlots[index];
        slot.Waiting = false;
        slot.Current = TUnitRecord{};
        slot.Current.Port = slot.Port;
        slot.Current.Unit = ++slot.Units;
        slot.Current.VerifyOnly = FOptions.VerifyOnly;
        slot.HaveOutcome = false;
        slot.Unrecorded.clear();
        slot.Killed = false;
        slot.Worker = std::make_unique<QProcess>();
        QProcess& worker = *slot.Worker;
        // No worker asks anything; the station's own input is for the next unit's Enter.
        worker.setStandardInputFile(QProcess::nullDevice());
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&worker, &QProcess::readyReadStandardOutput,
                         [this, index] { ReadEvents(index); });
        QObject::connect(&worker, &QProcess::finished,
                         [this, index](int code, QProcess::ExitStatus status) {
                             Finished(index, code, status);
                         });
        QObject::connect(&worker, &QProcess::errorOccurred, [this, index](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                Finished(index, ExitFailed, QProcess::CrashExit);
        });
        slot.Clock.start();
        worker.start(OwnProgram, WorkerLine(index));
    }

    void ReadEvents(std::size_t index) {
        QProcess& worker = *FSlots[index]->Worker;
        while (worker.canReadLine()) {
            std::string line = worker.readLine().toStdString();
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (const auto event = ParseWorkerEvent(line))
                Handle(index, *event);
        }
    }

    void Handle(std::size_t index, const TWorkerEvent& event) {
        TSlot& slot = *FSlots[index];
        switch (event.Kind) {
        case TWorkerEventKind::Caption:
            FView.Caption(index, event.Text);
            break;
        case TWorkerEventKind::Bar:
            FView.Bar(index, static_cast<int>(event.Numbers[0]), static_cast<int>(event.Numbers[1]),
                      static_cast<int>(event.Numbers[2]));
            break;
        case TWorkerEventKind::Line:
            FView.Message(index, event.Text);
            break;
        case TWorkerEventKind::Title:
            slot.Current.Title = event.Text;
            break;
        case TWorkerEventKind::Identity:
            slot.Current.HasIdentity = true;
            slot.Current.FlashStart = static_cast<std::uint32_t>(event.Numbers[0]);
            slot.Current.FlashLength = static_cast<std::uint32_t>(event.Numbers[1]);
            slot.Current.CheckSeed = static_cast<std::uint16_t>(event.Numbers[2]);
            slot.Current.IdentityText = event.Text;
            break;
        case TWorkerEventKind::Outcome:
            slot.HaveOutcome = true;
            slot.Current.ExitCode = static_cast<int>(event.Numbers[0]);
            slot.Current.Message = event.Text;
            break;
        case TWorkerEventKind::Unrecorded:
            slot.Unrecorded = event.Text;
            break;
        case TWorkerEventKind::Image:
            slot.Current.ImageSha256 = event.Text;
            break;
        case TWorkerEventKind::Differs:
            slot.Current.Differs = true;
            break;
        }
    }

    void Finished(std::size_t index, int code, QProcess::ExitStatus status) {
        TSlot& slot = *FSlots[index];
        if (!slot.Worker || slot.Waiting)
            return;
        ReadEvents(index);
        slot.Current.Seconds = static_cast<double>(slot.Clock.elapsed()) / 1000.0;
        if (!slot.HaveOutcome) {
            // A worker that died or hung up without its outcome: a failure of this port alone.
            slot.Current.ExitCode = ExitFailed;
            slot.Current.Message =
                slot.Killed ? std::string(KilledText)
                : status == QProcess::CrashExit
                    ? "The run on this port ended abnormally (" +
                          slot.Worker->errorString().toStdString() + ")."
                    : "The run on this port ended without an outcome (exit code " +
                          std::to_string(code) + ").";
        }
        // Deleted later: this runs inside one of the worker's own signals.
        slot.Worker.release()->deleteLater();
        slot.Waiting = true;
        Record(index);
        AfterUnit(index);
    }

    // The record first: a unit whose record cannot be written is not reported as programmed.
    void Record(std::size_t index) {
        TSlot& slot = *FSlots[index];
        TUnitRecord& record = slot.Current;
        if (!slot.Unrecorded.empty())
            MarkUnrecorded(index, slot.Unrecorded);
        if (FLog) {
            try {
                FLog->Append(UnitLogLine(
                    record, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()));
            } catch (const Exception& e) {
                MarkUnrecorded(index, e.Message());
            }
        }
        FRecords.push_back(record);
        FView.Done(index, ResultName(record) + ": " + record.Message + " (" +
                              Seconds(record.Seconds) + ")");
        ShowOutcome(FOptions.Station.Json ? UnitJson(record) : record.Port + ": " + record.Message);
    }

    // The wait for the log's lock runs outside the event loop: the count of signals is asked.
    bool LockWaitGivenUp() {
        if (FWatch.Count() == 1 && !std::exchange(FLockWaitWarned, true))
            FView.Message(std::string::npos, "Ctrl-C again gives up waiting for the log's lock");
        return FWatch.Count() >= 2;
    }

    void MarkUnrecorded(std::size_t index, const std::string& why) {
        TUnitRecord& record = FSlots[index]->Current;
        FView.Message(index, why);
        if (record.ExitCode == ExitProgrammed)
            record.ExitCode = ExitFailed;
        record.Message += " Not recorded: " + why + ".";
        if (FOptions.Station.Repeat && !FRecordLost)
            FView.Message(std::string::npos,
                          "No further units: a record could not be written (Ctrl-C ends)");
        FRecordLost = true;
    }

    void ShowOutcome(const std::string& outcome) {
        if (FView.Terminal() && isatty(fileno(FOut))) {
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

    void AfterUnit(std::size_t index) {
        TSlot& slot = *FSlots[index];
        if (FRecordLost && !FEnding)
            EndStation();
        if (!FOptions.Station.Repeat || FEnding) {
            slot.Waiting = false;
            EndIfIdle();
            return;
        }
        if (FOptions.Station.WaitPort) {
            try {
                slot.Replug = std::make_unique<TPortReplug>(slot.Port, [this, index] {
                    // Started from the loop, not from inside the watch that is replaced.
                    QMetaObject::invokeMethod(&FLoop, [this, index] { Replugged(index); },
                                              Qt::QueuedConnection);
                });
                // Only once the port is watched: an unplug right after the word is seen.
                FView.Message(index, "Unplug this unit and connect the next one (Ctrl-C ends)");
            } catch (const Exception& e) {
                FView.Message(index, e.Message());
                slot.Waiting = false;
                EndIfIdle();
            }
            return;
        }
        if (std::any_of(FSlots.begin(), FSlots.end(), [](const auto& s) { return s->Worker != nullptr; }))
            return;
        FView.Message(std::string::npos, "Connect the next unit and press Enter (Ctrl-C ends)");
        WaitForEnter();
    }

    void Replugged(std::size_t index) {
        TSlot& slot = *FSlots[index];
        slot.Replug.reset();
        if (!FEnding)
            StartUnit(index);
    }

    void WaitForEnter() {
        if (!FInput) {
            FInput = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(FInput.get(), &QSocketNotifier::activated, [this] { ReadInput(); });
        }
        FInput->setEnabled(true);
    }

    void ReadInput() {
        char bytes[256];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0) {
            // No more input: no one is there to connect another unit.
            FInput->setEnabled(false);
            EndStation();
            return;
        }
        if (std::find(bytes, bytes + got, '\n') == bytes + got)
            return;
        FInput->setEnabled(false);
        FView.Leave();
        for (std::size_t i = 0; i < FSlots.size(); ++i)
            StartUnit(i);
    }

    void OnInterrupt() {
        // The second ends every wait: a worker that is stopped or does not answer its stop.
        const bool again = FWatch.Count() >= 2;
        bool running = false;
        for (const auto& slot : FSlots)
            if (slot->Worker) {
                running = true;
                slot->Killed = again;
                // A terminal's Ctrl-C reached the workers already; a kill of the station
                // alone must reach them too.
                ::kill(static_cast<pid_t>(slot->Worker->processId()), again ? SIGKILL : SIGINT);
            }
        if (running && !std::exchange(FInterruptedRun, true))
            FView.Message(std::string::npos,
                          "Stopping every run (Ctrl-C again ends those that do not stop)");
        EndStation();
    }

    // No further unit; ends once every running one has.
    void EndStation() {
        FEnding = true;
        for (const auto& slot : FSlots) {
            slot->Waiting = false;
            slot->Replug.reset();
        }
        if (FInput)
            FInput->setEnabled(false);
        EndIfIdle();
    }

    void EndIfIdle() {
        const bool idle = std::all_of(FSlots.begin(), FSlots.end(),
                                      [](const auto& s) { return !s->Worker && !s->Waiting; });
        if (idle)
            FLoop.quit();
    }

    // "2 units, 1 programmed, 1 not"; checked units: "3 units, 1 matches, 1 differs, 1 failed",
    // the failed ones (never checked) only when there are any.
    std::string Counts() const {
        int succeeded = 0;
        int differ = 0;
        for (const TUnitRecord& record : FRecords) {
            succeeded += record.ExitCode == ExitProgrammed ? 1 : 0;
            differ += ResultName(record) == "differs" ? 1 : 0;
        }
        const auto units = static_cast<int>(FRecords.size());
        const std::string total = std::to_string(units) + (units == 1 ? " unit, " : " units, ");
        if (!FOptions.VerifyOnly)
            return total + std::to_string(succeeded) + " programmed, " +
                   std::to_string(units - succeeded) + " not";
        const int failed = units - succeeded - differ;
        return total + std::to_string(succeeded) + " matches, " + std::to_string(differ) +
               " differs" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : "");
    }

    void Summary() {
        FView.Message(std::string::npos, "Summary: " + Counts());
        for (const TUnitRecord& record : FRecords) {
            std::string line = "  " + record.Port;
            if (FOptions.Station.Repeat)
                line += " #" + std::to_string(record.Unit);
            line += "  " + ResultName(record) + "  " + Seconds(record.Seconds) + "  " +
                    (record.HasIdentity ? "\"" + Trimmed(record.IdentityText) + "\""
                                        : std::string("(no identity)")) +
                    "  " + record.Message;
            FView.Message(std::string::npos, line);
        }
    }

    const TCliOptions& FOptions;
    TInterruptWatch& FWatch;
    std::FILE* FOut;
    TStationView FView;
    std::vector<std::unique_ptr<TSlot>> FSlots;
    std::vector<TUnitRecord> FRecords;
    std::vector<std::string> FTraceFiles;
    std::unique_ptr<TAppendLog> FLog;
    std::unique_ptr<QSocketNotifier> FInput;
    QEventLoop FLoop;
    bool FEnding = false;
    bool FInterruptedRun = false;
    // Standard output's reader went away: the outcomes go to standard error instead.
    bool FOutputLost = false;
    // A unit's record could not be written: no further units are started.
    bool FRecordLost = false;
    bool FLockWaitWarned = false;
};

} // namespace

std::string ResultName(const TUnitRecord& record) {
    if (record.ExitCode == ExitProgrammed)
        return record.VerifyOnly ? "matches" : "programmed";
    if (record.Differs)
        return "differs";
    return record.ExitCode > ExitSignalBase ? "interrupted" : "failed";
}

std::string UnitJson(const TUnitRecord& record) {
    QJsonObject object;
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
        reported(QString::fromLatin1(Trimmed(record.IdentityText).c_str()));
    object["flash_start"] = reported(static_cast<qint64>(record.FlashStart));
    object["flash_length"] = reported(static_cast<qint64>(record.FlashLength));
    object["check_seed"] = reported(static_cast<int>(record.CheckSeed));
    object["image_sha256"] = record.ImageSha256.empty()
                                 ? QJsonValue()
                                 : QJsonValue(QString::fromStdString(record.ImageSha256));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string UnitLogLine(const TUnitRecord& record, const std::string& isoTime) {
    const std::string fields[] = {isoTime,
                                  record.Port,
                                  record.Title.value_or(""),
                                  ResultName(record),
                                  record.Message,
                                  Trimmed(record.IdentityText),
                                  record.ImageSha256};
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + LogField(field);
    return line;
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
    TStation station(stationOptions, watch, out, err, terminal);
    return station.Execute();
}
