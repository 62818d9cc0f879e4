// Records in an SQLite file: rows in and out, the schema's versions, two stations on one file,
// and the faults of the file and its disk, each with its own message and nothing stored lost.
#include "records/sqlite.h"
#include "records/writer.h"
#include "tests/cli/cli_process.h"
#include "tests/records/records_rows.h"
#include "tests/support/smalltmpfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

namespace {

TRecordWait QuickWait() {
    TRecordWait wait;
    wait.Statement = std::chrono::milliseconds(2000);
    return wait;
}

// Runs SQL on the file as another program would; returns the first column of each row.
std::vector<std::string> Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::vector<std::string> values;
    char* error = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** fields, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(fields[0] ? fields[0] : "NULL");
            return 0;
        },
        &values, &error);
    EXPECT_EQ(error, nullptr) << error;
    sqlite3_free(error);
    sqlite3_close(db);
    return values;
}

std::string StoreError(const std::string& path, const std::function<void()>& before = {}) {
    try {
        TSqliteStore store(path, QuickWait());
        if (before)
            before();
        store.Write(TestRow("after", 1));
    } catch (const ERecordStore& e) {
        return e.Message();
    }
    return "no error";
}

} // namespace

TEST(SqliteRecords, ARowGoesInOnceAndComesBackAsWrittenThroughTheFilter) {
    TTempDir dir;
    const std::string path = dir.File("records.sqlite");
    TSqliteStore store(path, QuickWait());
    TRecordRow first = TestRow("a", 1);
    first.StartedAt = "2026-12-01T08:00:00.000Z";
    first.FlashStart = 0x2000;
    first.FlashLength = 0x3E000;
    first.Identity = "H8/3664 \"tab\there\"";
    TRecordRow second = TestRow("b", 2);
    second.StartedAt = "2026-12-02T08:00:00.000Z";
    second.ReleaseTitle = "Other";
    store.Write(first);
    store.Write(second);
    // Delivered twice (a spool that stopped between commit and removal): kept once.
    TRecordRow again = first;
    again.Message = "second delivery";
    store.Write(again);

    EXPECT_EQ(store.Read({}), (std::vector<TRecordRow>{first, second}));
    EXPECT_EQ(store.Read({"2026-12-02T00:00:00.000Z", "", {}, {}}),
              std::vector<TRecordRow>{second});
    EXPECT_EQ(store.Read({"", "2026-12-02T00:00:00.000Z", {}, {}}), std::vector<TRecordRow>{first});
    EXPECT_EQ(store.Read({"", "", {"Other"}, {}}), std::vector<TRecordRow>{second});
    EXPECT_EQ(store.Read({"", "", {}, {"a", "b"}}).size(), 2u);
    EXPECT_EQ(Sql(path, "SELECT typeof(flash_start) || ' ' || typeof(adapter) FROM units "
                        "WHERE record_id = 'a-1'"),
              std::vector<std::string>{"integer null"});

    // Deleted under the running store: the next row is in a new file at the path.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    store.Write(TestRow("c", 3));
    EXPECT_EQ(Sql(path, "SELECT record_id FROM units"), std::vector<std::string>{"c-3"});
}

TEST(RecordTargets, EachFormNamesItsKindAndNoPassword) {
    struct TCase {
        std::string Target;
        TRecordTargetKind Kind;
        std::string Name;
    };
    for (const TCase& c : {
             TCase{"records.sqlite", TRecordTargetKind::Sqlite, "records.sqlite"},
             TCase{"sqlite:/srv/run=3/r.db", TRecordTargetKind::Sqlite, "/srv/run=3/r.db"},
             TCase{"/srv/run=3/r.db", TRecordTargetKind::Sqlite, "/srv/run=3/r.db"},
             TCase{"postgresql://dv:secret@db.factory/records", TRecordTargetKind::Postgres,
                   "postgresql://dv:***@db.factory/records"},
             TCase{"host=db user=dv password=secret dbname=r", TRecordTargetKind::Postgres,
                   "host=db user=dv password=*** dbname=r"},
         }) {
        EXPECT_EQ(RecordTargetKind(c.Target), c.Kind) << c.Target;
        EXPECT_EQ(RecordTargetName(c.Target), c.Name) << c.Target;
    }
}

TEST(SqliteRecords, AnOlderSchemaIsUpgradedInPlaceAndANewerOneRefused) {
    TTempDir dir;
    const std::string older = dir.File("older.sqlite");
    Sql(older, SchemaSteps("TEXT", "REAL").at(0) +
                   "; CREATE TABLE schema_version (version INTEGER NOT NULL);"
                   "INSERT INTO schema_version VALUES (1);"
                   "INSERT INTO units (record_id, started_at, ended_at, station, operator, port, "
                   "mode, result, message, seconds, program_version) VALUES ('v1', "
                   "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:09.000Z', 'h', 'o', 'p', "
                   "'program', 'programmed', 'm', 9, '0.9')");
    const TRecordRow kept = TestRow("old", 1);
    {
        TSqliteStore store(older, QuickWait());
        store.Write(kept);
    }
    EXPECT_EQ(Sql(older, "SELECT version FROM schema_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(Sql(older, "SELECT record_id FROM units ORDER BY started_at"),
              (std::vector<std::string>{"v1", "old-1"}));
    EXPECT_EQ(Sql(older, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                         "'units_%' ORDER BY name"),
              (std::vector<std::string>{"units_release", "units_started_at"}));

    const std::string newer = dir.File("newer.sqlite");
    {
        TSqliteStore store(newer, QuickWait());
        store.Write(kept);
    }
    Sql(newer, "UPDATE schema_version SET version = 9");
    const std::string message = StoreError(newer);
    EXPECT_TRUE(Contains(message, "has schema version 9")) << message;
    EXPECT_TRUE(Contains(message, "writes version 2")) << message;
    EXPECT_TRUE(Contains(message, "knows version 9 is needed")) << message;
    EXPECT_EQ(Sql(newer, "SELECT record_id FROM units"), std::vector<std::string>{"old-1"});
}

TEST(SqliteRecords, TwoStationsOnOneFileEachRowOnce) {
    TTempDir dir;
    const std::string path = dir.File("shared.sqlite");
    const int each = 150;
    const std::vector<std::string> outputs =
        RunWriters(path, dir.File("spool"), {"s1", "s2"}, each);
    for (const std::string& out : outputs) {
        EXPECT_TRUE(Contains(out, std::to_string(each) + " committed\n")) << out;
        EXPECT_FALSE(Contains(out, "lost")) << out;
    }
    EXPECT_EQ(Sql(path, "SELECT count(*) || ' ' || count(DISTINCT record_id) FROM units"),
              std::vector<std::string>{"300 300"});
}

TEST(SqliteRecords, FaultsOfTheFileAndItsDiskEachSayWhichAndKeepWhatIsStored) {
    TTempDir dir;
    // A file that is not a database: refused before anything is written to it.
    const std::string text = dir.File("records.log");
    WriteFile(text, std::vector<std::uint8_t>(2048, 'x'));
    const std::string notDatabase = StoreError(text);
    EXPECT_TRUE(Contains(notDatabase, "is not an SQLite database")) << notDatabase;
    EXPECT_EQ(ReadText(text), std::string(2048, 'x'));

    const std::string folder = dir.File("missing/records.sqlite");
    EXPECT_TRUE(Contains(StoreError(folder), "Cannot open the records file " + folder))
        << StoreError(folder);

    TSmallTmpfs disk(dir.File("disk"));
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (the read-only and full-disk "
                        "cases need one)";
    const std::string path = dir.File("disk/records.sqlite");
    {
        TSqliteStore store(path, QuickWait());
        for (int i = 1; i <= 5; ++i)
            store.Write(TestRow("kept", i));
    }
    const std::string full = StoreError(path, [&disk] { ASSERT_TRUE(disk.Fill()); });
    EXPECT_TRUE(Contains(full, "The disk that holds the records file " + path + " is full"))
        << full;
    // What was stored before is all there, and nothing more.
    EXPECT_EQ(Sql(path, "SELECT count(*) || ' ' || sum(record_id LIKE 'kept-%') FROM units"),
              std::vector<std::string>{"5 5"});
    ASSERT_TRUE(disk.MakeReadOnly());
    const std::string readOnly = StoreError(path);
    EXPECT_TRUE(Contains(readOnly, "is read-only")) << readOnly;
}
