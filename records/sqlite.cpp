/*
 * Keeps records in an SQLite file that several stations may share. The constructor opens it, turns
 * on WAL and full sync and brings the schema up to date. Every statement then passes through
 * Prepare, Exec, Number or Run, and Fail turns any failure into an ERecordStore with a readable
 * message. Waits for another process's lock are bounded by the statement limit and end early on
 * cancellation, both inside SQLite through Busy and outside it through WhileBusy.
 */
#include "records/sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// How long a busy handler sleeps before it tries another writer's lock again.
constexpr int BusyRetryMs = 5;

long long Seconds(std::chrono::milliseconds limit) {
    return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

} // namespace

void TSqliteStore::TStatementCloser::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

TSqliteStore::TSqliteStore(const std::string& path, const TRecordWait& wait)
    : FPath(path), FWait(wait) {
    // The destructor does not run when the constructor throws, so a handle Open already made is
    // closed here; sqlite3_close_v2 accepts a null handle.
    try {
        Open();
    } catch (...) {
        sqlite3_close_v2(FDb);
        throw;
    }
}

void TSqliteStore::Open() {
    // Even when opening fails, FDb usually holds a handle, so Fail can read its message and the
    // constructor's catch closes it.
    const int opened =
        sqlite3_open_v2(FPath.c_str(), &FDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK)
        Fail(opened, "open");
    // Results are extended codes from here on, which is why they are masked with 0xFF to get the
    // primary code.
    sqlite3_extended_result_codes(FDb, 1);
    // The handler keeps this pointer, so the store's address must not change while FDb is open.
    sqlite3_busy_handler(FDb, &TSqliteStore::Busy, this);
    // A file the user may not write is opened for reading alone: said now, not at the first unit.
    if (sqlite3_db_readonly(FDb, "main") == 1)
        Fail(SQLITE_READONLY, "open");
    // Many stations on one file: readers never wait for a writer; every commit on the disk.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write.
    BringSchemaUpToDate({FPath, "BEGIN IMMEDIATE",
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                         "name = 'schema_version'",
                         SchemaSteps("TEXT", "REAL"), [this](const std::string& sql) { Exec(sql); },
                         [this](const std::string& sql) { return Number(sql); }});
}

TSqliteStore::~TSqliteStore() {
    sqlite3_close_v2(FDb);
}

int TSqliteStore::Busy(void* self, int attempts) {
    auto& store = *static_cast<TSqliteStore*>(self);
    // Zero attempts marks a new wait for a lock, so each wait gets its own deadline counted from
    // now.
    if (attempts == 0)
        store.FBusyEnd = std::chrono::steady_clock::now() + store.FWait.Statement;
    // Returning 0 makes SQLite give up with SQLITE_BUSY, and 1 has it try the lock again after the
    // sleep: with a 10000 ms limit and 5 ms sleeps, that is at most about 2000 tries.
    if ((store.FWait.Cancelled && store.FWait.Cancelled()) ||
        std::chrono::steady_clock::now() >= store.FBusyEnd)
        return 0;
    sqlite3_sleep(BusyRetryMs);
    return 1;
}

// SQLite answers some lock clashes at once, without asking the busy handler: a new file
// switched to WAL by two processes together, or a reader that would have to become a writer
// (waiting could deadlock). Such a statement changed nothing, so it is tried again, within the
// same limit as any other wait for another writer's lock.
int TSqliteStore::WhileBusy(const std::function<int()>& attempt) {
    const auto end = std::chrono::steady_clock::now() + FWait.Statement;
    for (;;) {
        const int result = attempt();
        // An extended code such as SQLITE_BUSY_SNAPSHOT masks to SQLITE_BUSY and is retried the
        // same way.
        const int primary = result & 0xFF;
        // Any other result, a cancellation or the deadline hands back the last result, so a
        // lasting lock still reaches its caller as SQLITE_BUSY.
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
            (FWait.Cancelled && FWait.Cancelled()) || std::chrono::steady_clock::now() >= end)
            return result;
        sqlite3_sleep(BusyRetryMs);
    }
}

void TSqliteStore::Fail(int code, const std::string& doing) const {
    const std::string file = "the records file " + FPath;
    // Without a handle there is no last message, so SQLite's generic text for the code is used.
    const std::string detail = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(code);
    const int error = FDb ? sqlite3_system_errno(FDb) : 0;
    // Every branch throws, so a caller's path ends at Fail.
    switch (code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw ERecordStore("The records file " + FPath +
                           " is not an SQLite database (or is damaged); it was left as it is. "
                           "Name a new file, or the database the records go to.");
    case SQLITE_READONLY:
        throw ERecordStore("The records file " + FPath +
                           " is read-only (or its folder is): records cannot be written there.");
    case SQLITE_FULL:
        throw ERecordStore("The disk that holds " + file +
                           " is full: the record was not written; the rows stored before are "
                           "kept.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        if (FWait.Cancelled && FWait.Cancelled())
            throw ERecordStore("The wait for another writer's lock on " + file +
                               " was interrupted.");
        throw ERecordStore("Another process has held the lock on " + file + " for " +
                           std::to_string(Seconds(FWait.Statement)) + " s.");
    case SQLITE_CANTOPEN:
        throw ERecordStore("Cannot open " + file + ": " + (error ? std::strerror(error) : detail) +
                           ".");
    default:
        // An I/O failure with ENOSPC behind it is reported as a full disk, through the SQLITE_FULL
        // branch.
        if (error == ENOSPC)
            Fail(SQLITE_FULL, doing);
        throw ERecordStore("Cannot " + doing + " " + file + ": " + detail +
                           (error ? std::string(" (") + std::strerror(error) + ")" : "") + ".");
    }
}

TSqliteStore::TStatement TSqliteStore::Prepare(const std::string& sql, const std::string& doing) {
    sqlite3_stmt* raw = nullptr;
    // A length of -1 lets SQLite read the statement up to its terminating NUL.
    if (const int prepared = sqlite3_prepare_v2(FDb, sql.c_str(), -1, &raw, nullptr);
        prepared != SQLITE_OK)
        Fail(prepared, doing);
    return TStatement(raw);
}

void TSqliteStore::Exec(const std::string& sql) {
    // While it meets a lock, the whole text is run again, within the statement limit.
    const int result =
        WhileBusy([&] { return sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr); });
    if (result != SQLITE_OK)
        Fail(result, "write to");
}

long long TSqliteStore::Number(const std::string& sql) {
    const TStatement statement = Prepare(sql, "read");
    sqlite3_stmt* raw = statement.get();
    // Each step is preceded by a reset, so a retry after SQLITE_BUSY starts the statement over.
    const int step = WhileBusy([raw] {
        sqlite3_reset(raw);
        return sqlite3_step(raw);
    });
    // Only the first column of the first row counts; a query that gives no row yields 0.
    if (step == SQLITE_ROW)
        return sqlite3_column_int64(raw, 0);
    if (step != SQLITE_DONE)
        Fail(step, "read");
    return 0;
}

void TSqliteStore::Run(const std::string& sql,
                       const std::vector<std::optional<std::string>>& values) {
    const TStatement statement = Prepare(sql, "write to");
    sqlite3_stmt* raw = statement.get();
    // Parameters are numbered from 1; one left unbound stays NULL, which is how a missing value is
    // stored. SQLITE_TRANSIENT has SQLite copy the text at once.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i])
            sqlite3_bind_text(raw, static_cast<int>(i + 1), values[i]->c_str(),
                              static_cast<int>(values[i]->size()), SQLITE_TRANSIENT);
    const int step = WhileBusy([raw] {
        sqlite3_reset(raw);
        return sqlite3_step(raw);
    });
    if (step != SQLITE_DONE)
        Fail(step, "write to");
}

void TSqliteStore::Write(const TRecordRow& row) {
    // A file deleted under a running station would take its rows along unseen: the next row
    // makes a new file at the path. (A file renamed away keeps its rows and gets this one.)
    std::error_code error;
    // A failed existence check sets error and keeps the current handle; only a path known to be
    // gone is reopened, with its schema made again.
    if (!std::filesystem::exists(FPath, error) && !error) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        Open();
    }
    Run(InsertRowSql(), RowValues(row));
}

std::vector<TRecordRow> TSqliteStore::Rows(const std::string& sql,
                                           const std::vector<std::string>& values) {
    const TStatement statement = Prepare(sql, "read");
    sqlite3_stmt* raw = statement.get();
    for (std::size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(raw, static_cast<int>(i + 1), values[i].c_str(),
                          static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    std::vector<TRecordRow> rows;
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            return rows;
        if (step != SQLITE_ROW)
            Fail(step, "read");
        std::vector<std::optional<std::string>> fields;
        for (int column = 0; column < sqlite3_column_count(raw); ++column) {
            const auto* text = sqlite3_column_text(raw, column);
            // A NULL column has no text pointer and becomes an empty optional, which RowFromValues
            // reads as empty.
            fields.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                                  : std::nullopt);
        }
        // The columns must come in RecordColumns' order, since RowFromValues reads them by
        // position.
        rows.push_back(RowFromValues(fields));
    }
}

std::vector<TRecordRow> TSqliteStore::Read(const TRecordFilter& filter) {
    const auto [sql, values] =
        ReadRowsSql(filter, [](const std::string& column) { return column; });
    return Rows(sql, values);
}

std::vector<TRecordRow> TSqliteStore::Oldest(std::size_t count) {
    std::string columns;
    for (const std::string& column : RecordColumns())
        columns += (columns.empty() ? "" : ", ") + column;
    // Selecting the columns of RecordColumns keeps the order RowFromValues expects; this gives at
    // most count rows in rowid order, and none for a count of 0.
    return Rows("SELECT " + columns + " FROM units ORDER BY rowid LIMIT " + std::to_string(count),
                {});
}

void TSqliteStore::Remove(const std::string& recordId) {
    Run("DELETE FROM units WHERE record_id = $1", {recordId});
}

std::size_t TSqliteStore::Count() {
    return static_cast<std::size_t>(Number("SELECT count(*) FROM units"));
}

std::unique_ptr<TRecordStore> OpenSqliteStore(const std::string& path, const TRecordWait& wait) {
    return std::make_unique<TSqliteStore>(path, wait);
}
