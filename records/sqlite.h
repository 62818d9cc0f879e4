#pragma once
// Records in an SQLite file through libsqlite3: the embedded store, and the spool that keeps
// a server's records while it is away. A write waits for another writer's lock for at most
// the statement's time, and Ctrl-C (TRecordWait::Cancelled) ends that wait.

#include "records/store.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteStore : public TRecordStore {
public:
    // Opens the file (made when missing) and brings its schema up to date. Raises
    // ERecordStore: not a database, read-only, a full disk, locked too long, a newer schema.
    TSqliteStore(const std::string& path, const TRecordWait& wait);
    ~TSqliteStore() override;
    TSqliteStore(const TSqliteStore&) = delete;
    TSqliteStore& operator=(const TSqliteStore&) = delete;

    void Write(const TRecordRow& row) override;
    std::vector<TRecordRow> Read(const TRecordFilter& filter) override;
    std::string Name() const override { return FPath; }

    // The spool's: its oldest rows in the order they went in, at most count of them.
    std::vector<TRecordRow> Oldest(std::size_t count);
    void Remove(const std::string& recordId);
    std::size_t Count();

private:
    struct TStatementCloser {
        void operator()(sqlite3_stmt* statement) const;
    };
    using TStatement = std::unique_ptr<sqlite3_stmt, TStatementCloser>;

    void Open();
    TStatement Prepare(const std::string& sql, const std::string& doing);
    static int Busy(void* self, int attempts);
    int WhileBusy(const std::function<int()>& attempt);
    [[noreturn]] void Fail(int code, const std::string& doing) const;
    void Exec(const std::string& sql);
    long long Number(const std::string& sql);
    std::vector<TRecordRow> Rows(const std::string& sql, const std::vector<std::string>& values);
    void Run(const std::string& sql, const std::vector<std::optional<std::string>>& values);

    std::string FPath;
    TRecordWait FWait;
    sqlite3* FDb = nullptr;
    // When the wait for another writer's lock ends.
    std::chrono::steady_clock::time_point FBusyEnd;
};
