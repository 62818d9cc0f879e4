/*
 * Runs one worker process per port and builds each unit's record from the worker's events.
 * StartUnit fills the slot and starts the worker. ReadEvents and Handle fold each stdout line into
 * the slot's Current record or pass it to the observer. Finished closes the record and calls
 * Record, which writes the log line and the database row, then AfterUnit, which starts nothing
 * more, waits for a replug, ends a round or ends the station. A slot with a Worker has a run
 * going; a slot that is Waiting sits between two units. EndIfIdle tells Ended exactly once, when
 * no slot has either.
 */
#include "station/engine.h"

#include "platform/cmdline.h"
#include "platform/comport.h"
#include "platform/exceptions.h"
#include "platform/interrupt.h"
#include "platform/portwait.h"
#include "records/writer.h"
#include "station/log.h"
#include "station/trace.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace {

// How often records that wait for a server are offered to it again (the writer itself waits
// longer after each time the server did not answer).
constexpr std::chrono::seconds DeliveryInterval{2};

// Gives "vendor:product serial" for the port's adapter, or "vendor:product" when it has no serial.
// Gives an empty string when no vendor id is known.
std::string AdapterText(const std::string& port) {
    const TComPortInfo info = DescribeComPort(port);
    if (info.VendorId.empty())
        return {};
    std::string text = info.VendorId + ":" + info.ProductId;
    if (!info.SerialNumber.empty())
        text += " " + info.SerialNumber;
    return text;
}

std::string Now() {
    return RecordTime(std::chrono::system_clock::now());
}

} // namespace

// Finished uses this text only for a slot stopped with force whose worker sent no Outcome.
const char* const TStationEngine::KilledText =
    "The run on this port did not end at Ctrl-C and was ended at the second; the unit may be "
    "half-written.";

// One port's state. Its index in FSlots is the port's index in the settings.
struct TStationEngine::TSlot {
    std::string Port;
    // Counts the units started on this port, so the first unit's record has Unit 1.
    int Units = 0;
    // Non-null exactly while a run is going; Running and AnyRunning read only this.
    std::unique_ptr<QProcess> Worker;
    QElapsedTimer Clock;
    TUnitRecord Current;
    // Set by the worker's Outcome event. Without it, Finished writes a failure message of its own.
    bool HaveOutcome = false;
    // Between its unit's end and the next one (the replug wait).
    bool Waiting = false;
    std::unique_ptr<TPortReplug> Replug;
    // Why the unit's trace could not be written whole; empty when it was.
    std::string Unrecorded;
    // Ended by the station at a second stop.
    bool Killed = false;
};

TStationEngine::TStationEngine(TStationSettings settings, TStationObserver& observer)
    : FSettings(std::move(settings)), FObserver(observer) {
    // One slot per port, in the settings' order, so a port index names the same slot everywhere.
    for (const std::string& port : FSettings.Ports) {
        auto slot = std::make_unique<TSlot>();
        slot->Port = port;
        FSlots.push_back(std::move(slot));
    }
    if (!FSettings.TraceDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(FSettings.TraceDir, error);
        if (error)
            throw Exception("Cannot make the trace folder " + FSettings.TraceDir + ": " +
                            error.message() + ".");
        FTraceFiles = TraceFilePaths(FSettings.TraceDir, FSettings.Ports);
    }
    // While the log's lock is held by another writer, the observer is told, and is asked whether
    // to give up.
    if (!FSettings.LogFile.empty())
        FLog = std::make_unique<TAppendLog>(
            FSettings.LogFile,
            TLogLockWait{FSettings.LogLockLimit, [this] { return FObserver.LockWaitGivenUp(); },
                         [this] { FObserver.LockWaiting(); }});
    if (!FSettings.Records.empty()) {
        TRecordWait wait;
        wait.Cancelled = [this] { return FObserver.LockWaitGivenUp(); };
        FRecordWriter = std::make_unique<TRecordWriter>(FSettings.Records, FSettings.SpoolDir, wait);
        // With no release named, the worker program itself is hashed. Its path is the image named
        // in the records unless --image was given.
        const std::string release = FSettings.Release.value_or(FSettings.WorkerProgram);
        FRecordContext = {QSysInfo::machineHostName().toStdString(),
                          FSettings.Operator.empty() ? LoginName() : FSettings.Operator,
                          PackageSha256(release),
                          FSettings.Image ? *FSettings.Image
                                          : QFileInfo(QString::fromStdString(release))
                                                .canonicalFilePath()
                                                .toStdString()};
        // The timer only starts once DeliverWaiting finds rows still waiting.
        FDelivery.setInterval(DeliveryInterval);
        QObject::connect(&FDelivery, &QTimer::timeout, &FContext, [this] { DeliverWaiting(); });
        // Told from the loop: the front end is not whole yet while it makes its engine.
        QMetaObject::invokeMethod(&FContext, [this] { DeliverWaiting(); }, Qt::QueuedConnection);
    }
}

// Signals are cut first, so a worker's finished signal cannot reach an engine being destroyed.
// Each worker gets up to 5000 ms to die.
TStationEngine::~TStationEngine() {
    // A front end that goes before its runs have ended leaves no worker behind.
    for (const auto& slot : FSlots)
        if (slot->Worker) {
            slot->Worker->disconnect();
            slot->Worker->kill();
            slot->Worker->waitForFinished(5000);
        }
}

// port must be below the number of ports; it is not checked.
bool TStationEngine::Running(std::size_t port) const {
    return FSlots[port]->Worker != nullptr;
}

bool TStationEngine::AnyRunning() const {
    return std::any_of(FSlots.begin(), FSlots.end(), [](const auto& s) { return s->Worker != nullptr; });
}

void TStationEngine::StartRound() {
    // Calls StartUnit for every slot, in port order.
    for (std::size_t i = 0; i < FSlots.size(); ++i)
        StartUnit(i);
}

// Resets the whole slot for a new unit: record, outcome, unrecorded reason and kill mark. All
// signals are connected before the worker starts, so a failed start still reaches Finished.
void TStationEngine::StartUnit(std::size_t index) {
    TSlot& slot = *FSlots[index];
    slot.Waiting = false;
    slot.Current = TUnitRecord{};
    slot.Current.Port = slot.Port;
    slot.Current.Unit = ++slot.Units;
    slot.Current.VerifyOnly = FSettings.VerifyOnly;
    slot.Current.RecordId = NewRecordId();
    slot.Current.StartedAt = Now();
    slot.Current.Adapter = AdapterText(slot.Port);
    if (!FTraceFiles.empty())
        slot.Current.TraceFile = FTraceFiles[index];
    slot.HaveOutcome = false;
    slot.Unrecorded.clear();
    slot.Killed = false;
    slot.Worker = std::make_unique<QProcess>();
    QProcess& worker = *slot.Worker;
    // No worker asks anything; the front end's own input is its own.
    worker.setStandardInputFile(QProcess::nullDevice());
    // Only stdout carries events; the worker's stderr goes straight to the station's own.
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&worker, &QProcess::readyReadStandardOutput, &FContext,
                     [this, index] { ReadEvents(index); });
    QObject::connect(&worker, &QProcess::finished, &FContext,
                     [this, index](int code, QProcess::ExitStatus status) {
                         Finished(index, code, status == QProcess::CrashExit);
                     });
    QObject::connect(&worker, &QProcess::errorOccurred, &FContext,
                     [this, index](QProcess::ProcessError e) {
                         // A worker that never started emits no finished signal. This branch ends
                         // its unit as a crash with ExitFailed; other errors are left to the
                         // finished signal.
                         if (e == QProcess::FailedToStart)
                             Finished(index, ExitFailed, true);
                     });
    QStringList line;
    // Escaped to ASCII, so Latin-1 is as good as any encoding here.
    for (const std::string& arg : WorkerLine(FSettings, slot.Port, FTraceFiles.empty() ? std::string() : FTraceFiles[index]))
        line << QString::fromLatin1(arg.data(), static_cast<qsizetype>(arg.size()));
    // The clock starts before the process, so a unit's Seconds include the worker's start-up.
    slot.Clock.start();
    FObserver.UnitStarted(index);
    worker.start(QString::fromStdString(FSettings.WorkerProgram), line);
}

void TStationEngine::ReadEvents(std::size_t index) {
    QProcess& worker = *FSlots[index]->Worker;
    // Only whole lines are taken. A partial line stays buffered until the next readyRead, or until
    // the last read in Finished.
    while (worker.canReadLine()) {
        std::string line = worker.readLine().toStdString();
        // Only one '\n' is stripped, so a '\r' before it stays in the line given to
        // ParseWorkerEvent. Lines that do not parse are skipped.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (const auto event = ParseWorkerEvent(line))
            Handle(index, *event);
    }
}

void TStationEngine::Handle(std::size_t index, const TWorkerEvent& event) {
    TSlot& slot = *FSlots[index];
    switch (event.Kind) {
    case TWorkerEventKind::Caption:
        // Kept so that the record names the last step the run reached, even when the run fails
        // there.
        slot.Current.LastStep = event.Text;
        FObserver.Caption(index, event.Text);
        break;
    case TWorkerEventKind::Bar:
        FObserver.Bar(index, static_cast<int>(event.Numbers[0]), static_cast<int>(event.Numbers[1]),
                      static_cast<int>(event.Numbers[2]));
        break;
    case TWorkerEventKind::Line:
        FObserver.Line(index, event.Text);
        break;
    case TWorkerEventKind::Prompt:
        FObserver.Prompt(index, event.Text);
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
    case TWorkerEventKind::Address:
        slot.Current.FailedAddress = static_cast<std::uint32_t>(event.Numbers[0]);
        break;
    case TWorkerEventKind::BootMethod:
        FObserver.BootMethod(index, event.Numbers[0] != 0, event.Text);
        break;
    case TWorkerEventKind::Advice:
        FObserver.Advice(index, event.Text);
        break;
    case TWorkerEventKind::PortUnavailable:
        slot.Current.PortUnavailable = true;
        break;
    }
}

void TStationEngine::Finished(std::size_t index, int code, bool crashed) {
    TSlot& slot = *FSlots[index];
    // Catches a second call for the same run. After FailedToStart, for example, Worker is already
    // released and Waiting is set, so a later finished signal does nothing.
    if (!slot.Worker || slot.Waiting)
        return;
    // Drains the lines still buffered, the Outcome among them, before HaveOutcome is judged.
    ReadEvents(index);
    // Milliseconds to seconds: 12345 ms gives 12.345.
    slot.Current.Seconds = static_cast<double>(slot.Clock.elapsed()) / 1000.0;
    slot.Current.EndedAt = Now();
    if (!slot.HaveOutcome) {
        // A worker that died or hung up without its outcome: a failure of this port alone.
        slot.Current.ExitCode = ExitFailed;
        slot.Current.Message =
            slot.Killed ? std::string(KilledText)
            : crashed   ? "The run on this port ended abnormally (" +
                            slot.Worker->errorString().toStdString() + ")."
                        : "The run on this port ended without an outcome (exit code " +
                            std::to_string(code) + ").";
    }
    // Deleted later: this runs inside one of the worker's own signals.
    slot.Worker->disconnect(&FContext);
    slot.Worker.release()->deleteLater();
    // Waiting is set before AfterUnit, so EndIfIdle does not count this port idle until AfterUnit
    // decides.
    slot.Waiting = true;
    Record(index);
    AfterUnit(index);
}

// The record first: a unit whose record cannot be written is not reported as programmed.
void TStationEngine::Record(std::size_t index) {
    TSlot& slot = *FSlots[index];
    TUnitRecord& record = slot.Current;
    // Each failure appends to Message. The worker's trace failure therefore comes first, then the
    // log's, then the row's.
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
    WriteRow(index);
    // The copy is taken after every mark, so Records holds the downgraded exit code.
    FRecords.push_back(record);
    FObserver.UnitDone(index, record);
}

// The unit counts as recorded once its row is committed, or spooled for a server that is away.
void TStationEngine::WriteRow(std::size_t index) {
    // Without --records there is no writer, and no row is written.
    if (!FRecordWriter)
        return;
    try {
        FRecordWriter->Write(UnitRow(FSlots[index]->Current, FRecordContext));
    } catch (const Exception& e) {
        MarkUnrecorded(index, e.Message());
    }
    // Runs even when Write failed, so the waiting count shown stays current.
    DeliverWaiting();
}

void TStationEngine::DeliverWaiting() {
    // Deliver returns how many rows still wait. The timer retries every DeliveryInterval while any
    // wait, and stops at 0.
    const std::size_t waiting = FRecordWriter->Deliver();
    if (waiting > 0)
        FDelivery.start();
    else
        FDelivery.stop();
    // The observer hears only of changes: 3 then 3 is silent, 3 then 0 tells 0.
    if (std::exchange(FWaitingShown, waiting) != waiting)
        FObserver.RecordsWaiting(waiting, FRecordWriter->Problem());
}

void TStationEngine::MarkUnrecorded(std::size_t index, const std::string& why) {
    TUnitRecord& record = FSlots[index]->Current;
    // Only a programmed unit becomes failed; any other exit code is kept.
    if (record.ExitCode == ExitProgrammed)
        record.ExitCode = ExitFailed;
    record.Message += " Not recorded: " + why + ".";
    // Stays set. AfterUnit then ends the station after this unit.
    FRecordLost = true;
    FObserver.RecordLost(index, why);
}

void TStationEngine::AfterUnit(std::size_t index) {
    TSlot& slot = *FSlots[index];
    // End is called once; a station already ending is not ended again.
    if (FRecordLost && !FEnding)
        End();
    // No next unit on this port. Its Waiting clears so that EndIfIdle may end the station.
    if (!FSettings.Repeat || FEnding) {
        slot.Waiting = false;
        EndIfIdle();
        return;
    }
    if (FSettings.WaitPort) {
        try {
            // The watch's callback only queues Replugged. The watch itself is reset there, and
            // must not be destroyed inside its own callback.
            slot.Replug = std::make_unique<TPortReplug>(slot.Port, [this, index] {
                // Started from the loop, not from inside the watch that is replaced.
                QMetaObject::invokeMethod(&FContext, [this, index] { Replugged(index); },
                                          Qt::QueuedConnection);
            });
            // Only once the port is watched: an unplug right after the word is seen.
            FObserver.WaitingForReplug(index);
        } catch (const Exception& e) {
            FObserver.Notice(index, e.Message());
            // A port whose replug cannot be watched takes no further unit; the other ports go on.
            slot.Waiting = false;
            EndIfIdle();
        }
        return;
    }
    // Without WaitPort, a round ends only when its last worker has finished. The ports that
    // finished earlier stay Waiting until then.
    if (AnyRunning())
        return;
    for (const auto& s : FSlots)
        s->Waiting = false;
    FObserver.RoundEnded();
}

void TStationEngine::Replugged(std::size_t index) {
    TSlot& slot = *FSlots[index];
    // Also a no-op when End has already reset the watch and this call was still queued; FEnding
    // then keeps the unit from starting.
    slot.Replug.reset();
    if (!FEnding)
        StartUnit(index);
}

bool TStationEngine::Stop(bool force) {
    bool running = false;
    for (const auto& slot : FSlots)
        if (slot->Worker) {
            running = true;
            // Marks every running slot, so a worker that dies without an outcome is recorded with
            // KilledText.
            slot->Killed = force;
            // A terminal's Ctrl-C reached the workers already; a stop of the station alone
            // must reach them too.
            StopProcess(slot->Worker->processId(), force);
        }
    if (running)
        FStoppedRuns = true;
    // End tells Ended only once the stopped workers have finished.
    End();
    return running;
}

void TStationEngine::StopPort(std::size_t port) {
    // Only this port's worker gets a plain stop. Its unit ends through Finished and AfterUnit as
    // usual, and the station goes on.
    if (const auto& worker = FSlots[port]->Worker)
        StopProcess(worker->processId(), false);
}

void TStationEngine::End() {
    // Set first, so AfterUnit and Replugged start no further unit.
    FEnding = true;
    for (const auto& slot : FSlots) {
        // Ports waiting for their next unit count as idle from here on.
        slot->Waiting = false;
        slot->Replug.reset();
    }
    EndIfIdle();
}

void TStationEngine::EndIfIdle() {
    const bool idle = std::all_of(FSlots.begin(), FSlots.end(),
                                  [](const auto& s) { return !s->Worker && !s->Waiting; });
    // Rounds started by the front end: between two, every port is idle and the station goes on.
    const bool betweenRounds = FSettings.Repeat && !FSettings.WaitPort && !FEnding;
    // std::exchange makes Ended be told at most once.
    if (idle && !betweenRounds && !std::exchange(FEnded, true))
        FObserver.Ended();
}
