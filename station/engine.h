#pragma once
// The production station's engine: a unit on each port at once, unit after unit. Each port's
// run is a worker process (see station/workerprotocol.h); the engine starts them, reads their events,
// writes each unit's record, waits for the next unit (a new round, or each port's unit
// replaced) and stops every run on request. What is shown, and how, is the front end's: it
// hears everything through TStationObserver. Needs a running Qt event loop.

#include "station/options.h"
#include "station/record.h"
#include "station/unitrow.h"
#include "station/workerprotocol.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAppendLog;
class TRecordWriter;

// What the engine tells its front end. port is the index into the settings' ports.
class TStationObserver {
public:
    virtual ~TStationObserver() = default;
    virtual void UnitStarted(std::size_t /*port*/) {}
    virtual void Caption(std::size_t port, const std::string& text) = 0;
    virtual void Bar(std::size_t port, int min, int max, int position) = 0;
    // A status line of the run, or of the engine about that port.
    virtual void Line(std::size_t port, const std::string& text) = 0;
    // The loader waits for the user to reset the unit; it ends at the next Caption or the
    // unit's end.
    virtual void Prompt(std::size_t port, const std::string& text) { Line(port, text); }
    // The user method failed; tried: whether the boot method is tried. line: the console's
    // words for it.
    virtual void BootMethod(std::size_t port, bool /*tried*/, const std::string& line) {
        Line(port, line);
    }
    // The engine's own word about a port (its replug cannot be watched).
    virtual void Notice(std::size_t port, const std::string& text) { Line(port, text); }
    // What to do about the unit's outcome (a port that cannot be opened), a line each; told
    // before UnitDone.
    virtual void Advice(std::size_t port, const std::string& text) { Line(port, text); }
    // The unit's record could not be written whole (or its trace): the unit counts as failed
    // and no further unit is started. Told before UnitDone.
    virtual void RecordLost(std::size_t port, const std::string& why) = 0;
    // The unit's run has ended and its record is written (or RecordLost said why not).
    virtual void UnitDone(std::size_t port, const TUnitRecord& record) = 0;
    // The port watches for its unit to be replaced.
    virtual void WaitingForReplug(std::size_t /*port*/) {}
    // Repeat without WaitPort: every port's unit is done; StartRound starts the next round.
    virtual void RoundEnded() {}
    // How many records wait for the records database, and why (its last fault); told when
    // the count changes, 0 once every one is delivered.
    virtual void RecordsWaiting(std::size_t /*count*/, const std::string& /*why*/) {}
    // A record waits for another writer's lock (or for the records database); asked while
    // waiting whether to give up.
    virtual void LockWaiting() {}
    virtual bool LockWaitGivenUp() { return false; }
    // No run is left and none will start: the station is over.
    virtual void Ended() = 0;
};

class TStationEngine {
public:
    // Raises Exception when the log cannot be opened or the trace folder made.
    TStationEngine(TStationSettings settings, TStationObserver& observer);
    ~TStationEngine();
    TStationEngine(const TStationEngine&) = delete;
    TStationEngine& operator=(const TStationEngine&) = delete;

    // A unit on every port at once.
    void StartRound();
    // Stops every run as Ctrl-C does (force: ends the workers that do not stop, and records
    // their ports as failed) and starts no further unit. True when a run was going.
    bool Stop(bool force = false);
    // Stops the run on one port alone (its reset prompt's Cancel, say).
    void StopPort(std::size_t port);
    // No further unit; ends once the running ones have.
    void End();

    const TStationSettings& Settings() const { return FSettings; }
    // Every unit's record, in the order they ended.
    const std::vector<TUnitRecord>& Records() const { return FRecords; }
    bool Running(std::size_t port) const;
    bool AnyRunning() const;
    // A stop came while runs were going.
    bool StoppedRuns() const { return FStoppedRuns; }
    bool RecordLost() const { return FRecordLost; }
    bool IsEnded() const { return FEnded; }

    // The text a run's record has when its worker had to be ended at a second stop.
    static const char* const KilledText;

private:
    struct TSlot;

    void StartUnit(std::size_t index);
    void ReadEvents(std::size_t index);
    void Handle(std::size_t index, const TWorkerEvent& event);
    void Finished(std::size_t index, int code, bool crashed);
    void Record(std::size_t index);
    void MarkUnrecorded(std::size_t index, const std::string& why);
    void AfterUnit(std::size_t index);
    void Replugged(std::size_t index);
    void EndIfIdle();
    void WriteRow(std::size_t index);
    void DeliverWaiting();

    TStationSettings FSettings;
    TStationObserver& FObserver;
    std::vector<std::unique_ptr<TSlot>> FSlots;
    std::vector<TUnitRecord> FRecords;
    std::vector<std::string> FTraceFiles;
    std::unique_ptr<TAppendLog> FLog;
    std::unique_ptr<TRecordWriter> FRecordWriter;
    TRecordContext FRecordContext;
    // Asks a server that was away for the records that wait.
    QTimer FDelivery;
    std::size_t FWaitingShown = 0;
    // Queued calls run from the event loop, not from inside the object that asked for them.
    QObject FContext;
    bool FEnding = false;
    bool FEnded = false;
    bool FStoppedRuns = false;
    bool FRecordLost = false;
};
