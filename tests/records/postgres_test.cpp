// Records on a real PostgreSQL server that the tests start and stop themselves: many stations
// at once, a server that goes away and comes back, and the faults each with its message.
#include "records/store.h"
#include "records/writer.h"
#include "tests/cli/cli_process.h"
#include "tests/records/records_rows.h"
#include "tests/support/pgserver.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Three seconds for connecting and for each statement, so that faults surface quickly in the
// tests.
TRecordWait QuickWait() {
    TRecordWait wait;
    wait.Connect = 3s;
    wait.Statement = 3s;
    return wait;
}

class PostgresRecords : public testing::Test {
protected:
    // The server is started once for the whole suite, and only when Unavailable() names nothing
    // missing. SetUp stops each test through DV_REQUIRE_INSTALLED before the null Server is used.
    static void SetUpTestSuite() {
        if (TPostgresServer::Unavailable().empty())
            Server = std::make_unique<TPostgresServer>();
    }
    static void TearDownTestSuite() { Server.reset(); }

    void SetUp() override {
        DV_REQUIRE_INSTALLED(TPostgresServer::Unavailable());
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own database, named from the first 40 characters of the test name in
        // lower case. For example, FaultsEachSayWhichAndTouchNothingStored becomes
        // t_faultseachsaywhichandtouchnothingstored.
        Database = "t_" + std::string(info->name()).substr(0, 40);
        for (char& c : Database)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Server->CreateDatabase(Database);
    }

    std::string Target() const { return Server->ConnInfo(Database); }
    std::string Sql(const std::string& sql) const { return Server->Psql(Database, sql); }
    // Opens a store and writes one row, returning the ERecordStore message, or "no error" when
    // both steps succeed.
    std::string StoreError(const std::string& target) const {
        try {
            OpenRecordStore(target, QuickWait())->Write(TestRow("x", 1));
        } catch (const ERecordStore& e) {
            return e.Message();
        }
        return "no error";
    }

    static std::unique_ptr<TPostgresServer> Server;
    std::string Database;
    TTempDir Dir;
};

std::unique_ptr<TPostgresServer> PostgresRecords::Server;

// A transaction of another client that holds the table, so that a write waits for it.
class TTableLock {
public:
    // The script sends BEGIN and LOCK but never COMMIT, so the lock lasts as long as this psql
    // session. Locked is set only if "locked" arrives within 10 s.
    explicit TTableLock(const std::string& conninfo) {
        FPsql.start("psql", {"-X", "-q", "-A", "-t", "-d", QString::fromStdString(conninfo)});
        FPsql.write("BEGIN; LOCK TABLE units IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n");
        FPsql.waitForReadyRead(10000);
        Locked = FPsql.readAllStandardOutput().contains("locked");
    }
    // Closing psql's input ends the session, which releases the lock. The process is killed if it
    // has not exited within 5 s.
    ~TTableLock() {
        FPsql.closeWriteChannel();
        if (!FPsql.waitForFinished(5000))
            FPsql.kill();
        FPsql.waitForFinished(5000);
    }
    bool Locked = false;

private:
    QProcess FPsql;
};

// Polls in 100 ms steps until the text appears or the limit passes. Output is appended to seen, so
// the caller keeps everything printed and not just the match.
bool WaitForText(QProcess& process, std::string& seen, const std::string& text,
                 std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Contains(seen, text) && std::chrono::steady_clock::now() < end) {
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput().toStdString();
    }
    return Contains(seen, text);
}

} // namespace

// Four writers with 50 rows each give 200 rows. A distinct count equal to the row count shows no
// record was stored twice. Version 2 shows the schema was created on the empty database.
TEST_F(PostgresRecords, FourStationsAtOnceOnAnEmptyDatabaseEveryRowOnce) {
    const int each = 50;
    const std::vector<std::string> outputs =
        RunWriters(Target(), Dir.File("spool"), {"s1", "s2", "s3", "s4"}, each);
    for (const std::string& out : outputs) {
        EXPECT_TRUE(Contains(out, std::to_string(each) + " committed\n")) << out;
        EXPECT_TRUE(Contains(out, "waiting 0\n")) << out;
    }
    EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT record_id) FROM units"), "200|200\n");
    EXPECT_EQ(Sql("SELECT version FROM schema_version"), "2\n");
}

TEST_F(PostgresRecords, AServerStoppedMidRoundGetsEveryRecordOnceAndInOrder) {
    // Opening the store first creates the table, so the arrival column can be added before the
    // writer starts.
    OpenRecordStore(Target(), QuickWait());
    // The order rows arrive in, beside the table's own columns.
    Sql("ALTER TABLE units ADD COLUMN arrival BIGSERIAL");
    const int count = 40;
    auto writer = StartProcess(DV_RECORDS_WRITER,
                               {Target(), Dir.File("spool"), std::to_string(count), "round", "60"});
    std::string out;
    ASSERT_TRUE(WaitForText(*writer, out, "10 committed", 20s)) << out;
    // The server is stopped only after ten rows have committed, so the outage falls within the
    // round. It stays down for 1.5 s.
    Server->Stop();
    QThread::msleep(1500);
    Server->Start();
    const TProcessResult result = Finish(*writer, 90s);
    out += result.Out + result.Err;
    EXPECT_TRUE(Contains(out, "spooled: ")) << out;
    EXPECT_TRUE(Contains(out, "waiting 0\n")) << out;
    std::string expected;
    for (int i = 1; i <= count; ++i)
        expected += std::to_string(i) + "\n";
    // arrival numbers the rows in insert order, so every message must appear exactly once, in
    // sequence from 1 to 40.
    EXPECT_EQ(Sql("SELECT message FROM units ORDER BY arrival"), expected);
}

TEST_F(PostgresRecords, AServerGoneMidCommitKeepsTheRecordUntilItIsBack) {
    OpenRecordStore(Target(), QuickWait());
    Sql("INSERT INTO units SELECT * FROM (VALUES ('before', now(), now(), 'h', 'o', 'p', NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL::bigint, NULL::bigint, 'program', 'programmed', 'm', "
        "NULL, 1.0::float8, NULL, '1.0.0')) AS v");
    std::unique_ptr<QProcess> writer;
    std::string out;
    {
        TTableLock lock(Target());
        ASSERT_TRUE(lock.Locked);
        writer = StartProcess(DV_RECORDS_WRITER, {Target(), Dir.File("spool"), "1", "gone"});
        // The insert waits for the lock; then the server goes as in a crash.
        for (int i = 0; i < 100 && Sql("SELECT count(*) FROM pg_stat_activity WHERE "
                                       "wait_event_type = 'Lock'") == "0\n";
             ++i)
            QThread::msleep(50);
        Server->Stop(true);
    }
    // The writer must report the record as spooled, with the reason, while the server is still
    // down.
    ASSERT_TRUE(WaitForText(*writer, out, "1 spooled: ", 20s)) << out;
    EXPECT_TRUE(Contains(out, "went away while asked to commit the record")) << out;
    Server->Start();
    out += Finish(*writer, 60s).Out;
    EXPECT_TRUE(Contains(out, "waiting 0\n")) << out;
    // After the restart both the row inserted directly and gone-1 are present, each exactly once.
    EXPECT_EQ(Sql("SELECT string_agg(record_id, ' ' ORDER BY record_id) FROM units"),
              "before gone-1\n");
}

TEST_F(PostgresRecords, AStatementThatWaitsTooLongEndsAndItsRecordWaits) {
    OpenRecordStore(Target(), QuickWait());
    std::unique_ptr<QProcess> writer;
    std::string out;
    {
        TTableLock lock(Target());
        ASSERT_TRUE(lock.Locked);
        writer =
            StartProcess(DV_RECORDS_WRITER, {Target(), Dir.File("spool"), "1", "slow", "0", "700"});
        ASSERT_TRUE(WaitForText(*writer, out, "1 spooled: ", 20s)) << out;
    }
    EXPECT_TRUE(Contains(out, "did not commit within 1 s")) << out;
    out += Finish(*writer, 60s).Out;
    EXPECT_TRUE(Contains(out, "waiting 0\n")) << out;
    // Once the lock is released, the spooled record is delivered, and stored exactly once.
    EXPECT_EQ(Sql("SELECT count(*) FROM units WHERE record_id = 'slow-1'"), "1\n");
}

TEST_F(PostgresRecords, FaultsEachSayWhichAndTouchNothingStored) {
    OpenRecordStore(Target(), QuickWait())->Write(TestRow("kept", 1));
    // The message must name the refusal without echoing the password that was given.
    const std::string password = StoreError(Server->ConnInfo(Database, "wrong"));
    EXPECT_TRUE(Contains(password, "refused the password of user dv")) << password;
    EXPECT_FALSE(Contains(password, "wrong")) << password;

    // The host is a path in the test's temporary directory where no server listens, so the
    // connection cannot be made.
    const std::string away = StoreError("host=" + Dir.File("nowhere") + " dbname=x user=dv");
    EXPECT_TRUE(Contains(away, "Cannot reach the PostgreSQL server")) << away;

    Sql("UPDATE schema_version SET version = 7");
    const std::string newer = StoreError(Target());
    EXPECT_TRUE(Contains(newer, "has schema version 7")) << newer;
    EXPECT_TRUE(Contains(newer, "A program that knows version 7 is needed")) << newer;
    // The refused store neither wrote its row nor changed the version: only kept-1 is present, and
    // the version is still 7.
    EXPECT_EQ(Sql("SELECT string_agg(record_id, ' '), max(version) FROM units, schema_version"),
              "kept-1|7\n");

    // Through the writer, each of them keeps the record in the spool and says why.
    TRecordWriter writer(Server->ConnInfo(Database, "wrong"), Dir.File("spool"), QuickWait());
    EXPECT_EQ(writer.Write(TestRow("spooled", 1)), TRecordKept::Spooled);
    EXPECT_EQ(writer.Waiting(), 1u);
    EXPECT_TRUE(Contains(writer.Problem(), "refused the password")) << writer.Problem();
}

TEST_F(PostgresRecords, AnOlderSchemaIsUpgradedInPlace) {
    // Builds a version-1 database by hand, from the first schema step plus a schema_version table
    // holding 1.
    Sql(SchemaSteps("TIMESTAMPTZ", "DOUBLE PRECISION").at(0) +
        "; CREATE TABLE schema_version (version INTEGER NOT NULL); "
        "INSERT INTO schema_version VALUES (1)");
    const TRecordRow row = TestRow("new", 1);
    auto store = OpenRecordStore(Target(), QuickWait());
    store->Write(row);
    // Opening and writing brought the schema to version 2 and added both indexes.
    EXPECT_EQ(Sql("SELECT version FROM schema_version"), "2\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_indexes WHERE indexname IN ('units_started_at', "
                  "'units_release')"),
              "2\n");
    EXPECT_EQ(store->Read({}), std::vector<TRecordRow>{row});
    // The report's filter, with the server's own times.
    EXPECT_EQ(store->Read({row.StartedAt, "", {row.ReleaseTitle}, {row.Station}}),
              std::vector<TRecordRow>{row});
    EXPECT_TRUE(store->Read({"", row.StartedAt, {}, {}}).empty());
    EXPECT_TRUE(store->Read({"", "", {"Another release"}, {}}).empty());
}
