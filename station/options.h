#pragma once
// The station's options, read in one place for both its front ends (the console station and
// the window, which offers fewer), the settings its engine runs by, and the command line the
// engine starts each port's worker with: written here, beside the code that reads it back.

#include "image/image.h"
#include "platform/cmdline.h"

#include <QCommandLineOption>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QCommandLineParser;

// What to do after the user method has failed.
enum class TBootChoice {
    Ask,   // the console asks on the terminal (without one, as NoBoot); the window: as last time
    Boot,  // go on by the boot method
    NoBoot // end the run
};

struct TStationOptions {
    // Every --port in order, none twice.
    std::vector<std::string> Ports;
    // A package file or a release program; none: the program's own package.
    std::optional<std::string> Release;
    TBootChoice Boot = TBootChoice::Ask;
    std::string TraceDir;
    std::string LogFile;
    // After each unit, the next one: by a new round, or with WaitPort once the port's unit has
    // been replaced.
    bool Repeat = false;
    bool WaitPort = false;
    // --image: a firmware file sent instead of the release's stored image, placed by the
    // release's flash definition under these rules.
    std::optional<std::string> Image;
    TPlacementRules ImageRules;
    // --verify-only: the unit is checked against the image, not written.
    bool VerifyOnly = false;
    // --reset-sequence: the boot method's reset sequence instead of the release's; empty for
    // "none". Not given: the release's.
    std::optional<std::string> ResetSequence;
    // --records: the records database (an SQLite file, or a PostgreSQL server) each unit's row
    // goes to; --operator: who runs the bench.
    std::string Records;
    std::string Operator;
    // What a station tells its workers: the trace file it made unique among its ports, and the
    // SHA-256 of the image as the station placed it (a worker sends that image or none).
    std::string TraceFile;
    std::string ImageSha256;
};

// What the station's engine runs by: the options, and how it runs its workers.
struct TStationSettings : TStationOptions {
    // The program started with the worker option: the console program.
    std::string WorkerProgram;
    // How long a record waits for another writer's lock on the log.
    std::chrono::milliseconds LogLockLimit{5000};
    // Where a server's rows wait in a spool while it is away.
    std::string SpoolDir;
};

// The station's options on a command line. The console reads them all, the hidden ones of a
// worker too; the window reads the ones it offers.
class TStationOptionReader {
public:
    enum TScope { Window, Console };
    explicit TStationOptionReader(TScope scope);

    const QList<QCommandLineOption>& Options() const { return FOptions; }
    // Whether any of them is on the parsed line.
    bool AnySet(const QCommandLineParser& parser) const;
    // Raises EUsageError naming the fault: --boot with --no-boot, a name left empty, a port
    // named twice, placing rules without --image or with a value that means nothing, a reset
    // sequence that does not parse.
    TStationOptions Read(const QCommandLineParser& parser) const;

private:
    QCommandLineOption FPort{"port", {}, "PORT"};
    QCommandLineOption FRelease{"release", {}, "FILE"};
    QCommandLineOption FBoot{"boot"};
    QCommandLineOption FNoBoot{"no-boot"};
    QCommandLineOption FLog{"log", {}, "FILE"};
    QCommandLineOption FTrace{"trace", {}, "DIR"};
    QCommandLineOption FRepeat{"repeat"};
    QCommandLineOption FWaitPort{"wait-port"};
    QCommandLineOption FImage{"image", {}, "FILE"};
    QCommandLineOption FImageFormat{"image-format", {}, "FORMAT"};
    QCommandLineOption FImageOutside{"image-outside", {}, "drop|refuse"};
    QCommandLineOption FVerifyOnly{"verify-only"};
    QCommandLineOption FResetSequence{"reset-sequence", {}, "SEQ|none"};
    QCommandLineOption FRecords{"records", {}, "TARGET"};
    QCommandLineOption FOperator{"operator", {}, "NAME"};
    QCommandLineOption FTraceFile{"trace-file", {}, "FILE"};
    QCommandLineOption FImageSha256{"image-sha256", {}, "HEX"};
    TScope FScope;
    QList<QCommandLineOption> FOptions;
};

// The settings a front end's options make; the one place they are built.
TStationSettings StationSettings(const TStationOptions& options, std::string workerProgram);

// The worker's command line for one port, as TStationOptionReader reads it back (escaped for
// the trip through the process's arguments: see WorkerArguments).
TArguments WorkerLine(const TStationSettings& settings, const std::string& port,
                      const std::string& traceFile);

// Two names of one port: the same text, or two paths to the same file.
bool SamePort(const std::string& a, const std::string& b);
// Raises EUsageError for the first port that names one before it again ("the port P is given
// twice"): from a command line, or ticked in the window's list.
void RefuseSamePortTwice(const std::vector<std::string>& ports);
