// The station's records end to end: daltoven-flash-cli with simulated units writing to an
// SQLite file and to a PostgreSQL server, and keeping the rows while the server is away.
#include "records/store.h"
#include "tests/cli/cli_process.h"
#include "tests/records/records_rows.h"
#include "tests/support/pgserver.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> StationArgs(const std::vector<std::string>& ports,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--release", SamplePackagePath(), "--no-boot", "--json"};
    for (const std::string& port : ports)
        args.insert(args.end(), {"--port", port});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::vector<TRecordRow> ReadAll(const std::string& target) {
    TRecordWait wait;
    return OpenRecordStore(target, wait)->Read({});
}

// The station's data folder (the spool) in the test's own folder.
class TDataHome {
public:
    explicit TDataHome(const std::string& path) : FOld(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(path));
    }
    ~TDataHome() { qputenv("XDG_DATA_HOME", FOld); }

private:
    QByteArray FOld;
};

} // namespace

TEST(StationRecords, EachUnitAndAPortThatCannotBeOpenedGetARowWithWhatTheJsonSays) {
    TTempDir dir;
    const TDataHome home(dir.File("data"));
    TUnitProcess good;
    TUnitProcess failing({"--fault", "erase-fail"});
    const std::string missing = dir.File("ttyMissing");
    const std::string target = "sqlite:" + dir.File("records.sqlite");
    const TProcessResult result = RunCli(StationArgs({good.Port(), failing.Port(), missing},
                                                     {"--records", target, "--operator", "Ana"}));

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "Summary: 2 units, 1 programmed, 1 not; 1 port unavailable"))
        << result.Err;
    std::map<std::string, QJsonObject> json;
    for (const std::string& line : Lines(result.Out)) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        json[object["record_id"].toString().toStdString()] = object;
    }
    const std::vector<TRecordRow> rows = ReadAll(target);
    ASSERT_EQ(rows.size(), 3u);
    std::map<std::string, std::string> results;
    for (const TRecordRow& row : rows) {
        results[row.Port] = row.Result;
        ASSERT_TRUE(json.count(row.RecordId)) << row.RecordId << result.Out;
        const QJsonObject& object = json[row.RecordId];
        EXPECT_EQ(object["result"].toString().toStdString(), row.Result);
        EXPECT_EQ(object["started_at"].toString().toStdString(), row.StartedAt);
        EXPECT_EQ(object["ended_at"].toString().toStdString(), row.EndedAt);
        EXPECT_EQ(object["program_version"].toString().toStdString(), row.ProgramVersion);
        EXPECT_LE(row.StartedAt, row.EndedAt);
        EXPECT_EQ(row.Operator, "Ana");
        EXPECT_EQ(row.Mode, "program");
        EXPECT_EQ(row.PackageSha256.size(), 64u);
        EXPECT_EQ(row.ImageSource, SamplePackagePath());
        EXPECT_FALSE(row.ProgramVersion.empty());
    }
    EXPECT_EQ(results[good.Port()], "programmed");
    EXPECT_EQ(results[failing.Port()], "failed");
    EXPECT_EQ(results[missing], "port-unavailable");
    for (const TRecordRow& row : rows) {
        if (row.Port == good.Port()) {
            EXPECT_FALSE(row.Identity.empty());
            EXPECT_TRUE(row.FlashStart && row.FlashLength);
            EXPECT_EQ(row.ImageSha256, ImageSha256Hex(PackageImage(SamplePackagePath())));
            EXPECT_TRUE(row.FailedStep.empty()) << row.FailedStep;
        }
        if (row.Port == failing.Port()) {
            EXPECT_FALSE(row.FailedStep.empty());
        }
    }
}

TEST(StationRecords, WhileTheServerIsAwayUnitsAreRecordedInTheSpoolAndDeliveredLater) {
    DV_REQUIRE_INSTALLED(TPostgresServer::Unavailable());
    TTempDir dir;
    const TDataHome home(dir.File("data"));
    TPostgresServer server;
    server.CreateDatabase("factory");
    const std::string target = server.ConnInfo("factory");
    server.Stop();
    {
        TUnitProcess unit;
        const TProcessResult away = RunCli(StationArgs({unit.Port()}, {"--records", target}));
        // Recorded in the spool: the unit counts as done.
        EXPECT_EQ(away.ExitCode, 0) << away.Err;
        EXPECT_TRUE(Contains(away.Err, "1 record waits for the records database (Cannot reach "
                                       "the PostgreSQL server"))
            << away.Err;
        EXPECT_FALSE(Contains(away.Err, "password=" + std::string(TPostgresServer::Password)))
            << away.Err;
        EXPECT_TRUE(Contains(away.Err, "1 record still waits")) << away.Err;
    }
    server.Start();
    TUnitProcess unit;
    const TProcessResult back = RunCli(StationArgs({unit.Port()}, {"--records", target}));
    EXPECT_EQ(back.ExitCode, 0) << back.Err;
    const std::vector<TRecordRow> rows = ReadAll(target);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_LT(rows[0].StartedAt, rows[1].StartedAt);
    EXPECT_NE(rows[0].RecordId, rows[1].RecordId);
    EXPECT_EQ(server.Psql("factory", "SELECT count(DISTINCT record_id) FROM units"), "2\n");
}
