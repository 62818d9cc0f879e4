// The records' figures: the time a record adds to a unit (its row committed), on an SQLite
// file and on a PostgreSQL server of this machine (a throwaway cluster, commits on the disk),
// and 32 stations' worth of records written at once.
//   daltoven-records-bench [--rows N] [--stations N] [--postgres CONNINFO]
// Without --postgres the benchmark starts its own server (Debian's postgresql).
#include "records/writer.h"
#include "tests/support/pgserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Only the id, the times (start and end are both now), the station and the port change per row.
// The port cycles over four names by number: for example, row 5 gets /dev/ttyUSB1.
TRecordRow BenchRow(const std::string& station, int number) {
    TRecordRow row;
    row.RecordId = NewRecordId();
    row.StartedAt = RecordTime(std::chrono::system_clock::now());
    row.EndedAt = row.StartedAt;
    row.Station = station;
    row.Operator = "bench";
    row.Port = "/dev/ttyUSB" + std::to_string(number % 4);
    row.Adapter = "0403:6001 A10K3Z9Q";
    row.ReleaseTitle = "Controller 2.2";
    row.PackageSha256 = std::string(64, 'a');
    row.ImageSha256 = std::string(64, 'b');
    row.ImageSource = "/srv/releases/controller-2.2.pkg";
    row.Identity = "H8/3664F";
    row.FlashStart = 0x2000;
    row.FlashLength = 0x3E000;
    row.Mode = "program";
    row.Result = "programmed";
    row.Message = "Unit Successfully Programmed!";
    row.Seconds = 14.2;
    row.Trace = "/var/log/daltoven/traces/ttyUSB0.trace";
    row.ProgramVersion = ProgramVersion();
    return row;
}

// Milliseconds each write took.
std::vector<double> WriteRows(const std::string& target, const std::string& spool,
                              const std::string& station, int rows) {
    TRecordWriter writer(target, spool, TRecordWait{});
    std::vector<double> times;
    for (int i = 0; i < rows; ++i) {
        // The clock starts before BenchRow, so each figure includes building the row as well as
        // writing it.
        const auto start = Clock::now();
        // Any outcome but Committed ends the whole run with the writer's Problem. A row that
        // landed in the spool therefore never enters the figures.
        if (writer.Write(BenchRow(station, i)) != TRecordKept::Committed)
            throw std::runtime_error("a record was spooled: " + writer.Problem());
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return times;
}

double At(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    // The vector is copied before sorting, so the caller's order is untouched. The index is
    // fraction × (size − 1), truncated: with 300 values, 0.9 picks index 269 (299 × 0.9 = 269.1),
    // and 1.0 picks the largest.
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void PrintTimes(const char* what, const std::vector<double>& times) {
    std::printf("%-34s median %6.2f ms  p90 %6.2f ms  max %7.2f ms  (%zu records)\n", what,
                At(times, 0.5), At(times, 0.9), At(times, 1.0), times.size());
}

// Stations processes of this program at once, each writing rows; prints the wall time, the
// rate, and the latency over all of them.
void ManyStations(const char* what, const std::string& self, const std::string& target,
                  const std::string& spool, int stations, int rows) {
    std::vector<std::unique_ptr<QProcess>> writers;
    const auto start = Clock::now();
    // Every process is started before any is waited on, so all stations write at the same time.
    // The wall clock runs from the first start to the last finish.
    for (int i = 0; i < stations; ++i) {
        auto writer = std::make_unique<QProcess>();
        writer->start(QString::fromStdString(self),
                      {"--writer", QString::fromStdString(target), QString::fromStdString(spool),
                       "station-" + QString::number(i), QString::number(rows)});
        writers.push_back(std::move(writer));
    }
    std::vector<double> times;
    int failed = 0;
    for (const auto& writer : writers) {
        // Each child gets up to ten minutes. The children are waited on in start order, which does
        // not change the total wall time.
        writer->waitForFinished(600000);
        if (writer->exitCode() != 0) {
            ++failed;
            std::fprintf(stderr, "%s", writer->readAllStandardError().constData());
        }
        // A failed child's printed lines still count. The rate divides the records actually
        // reported by the wall time: for example, 960 lines in 2 s gives 480 records/s.
        for (const QByteArray& line : writer->readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                times.push_back(line.toDouble());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-34s %d stations x %d records in %.2f s: %.0f records/s; %d failed\n", what,
                stations, rows, seconds, static_cast<double>(times.size()) / seconds, failed);
    if (!times.empty())
        PrintTimes("  each record while all write", times);
}

// This is the child side of ManyStations. It prints one millisecond figure per line, but only
// after all its rows are written, so a child that throws prints no times at all.
int Writer(const std::string& target, const std::string& spool, const std::string& station,
           int rows) {
    try {
        for (const double ms : WriteRows(target, spool, station, rows))
            std::printf("%.3f\n", ms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", station.c_str(), e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The writer form needs exactly five words after the program name; any other count falls
    // through to the benchmark itself.
    if (args.size() == 6 && args[1] == "--writer")
        return Writer(args[2].toStdString(), args[3].toStdString(), args[4].toStdString(),
                      args[5].toInt());
    int rows = 300;
    int stations = 32;
    std::string postgres;
    // Options are read in pairs, so an unknown option also skips the word after it, and a lone
    // last word is ignored. A non-number value makes toInt return 0.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows")
            rows = args[i + 1].toInt();
        else if (args[i] == "--stations")
            stations = args[i + 1].toInt();
        else if (args[i] == "--postgres")
            postgres = args[i + 1].toStdString();
    }
    // The children run this same executable in --writer mode.
    const std::string self = app.applicationFilePath().toStdString();
    QTemporaryDir dir;
    // Every writer, in this process and in the children, shares one spool inside the temporary
    // folder. QTemporaryDir removes that folder when main returns.
    const std::string spool = dir.filePath("spool").toStdString();
    try {
        const std::string sqlite = dir.filePath("records.sqlite").toStdString();
        PrintTimes("SQLite: time a record adds", WriteRows(sqlite, spool, "bench", rows));
        // Each station writes a tenth of the rows: the defaults give 32 × 30 = 960 records.
        ManyStations("SQLite: many stations at once", self, sqlite, spool, stations, rows / 10);

        // The server is declared inside the try block, so it lives until both PostgreSQL runs have
        // finished.
        std::unique_ptr<TPostgresServer> server;
        if (postgres.empty()) {
            server = std::make_unique<TPostgresServer>(true);
            server->CreateDatabase("bench");
            postgres = server->ConnInfo("bench");
        }
        PrintTimes("PostgreSQL: time a record adds", WriteRows(postgres, spool, "bench", rows));
        ManyStations("PostgreSQL: many stations at once", self, postgres, spool, stations,
                     rows / 10);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "daltoven-records-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
