#pragma once
// The record writer a station uses: rows go to the records database, and for a PostgreSQL
// server that cannot be reached or refuses the write, into a local spool (an SQLite file)
// from which they are delivered in order, each exactly once (the record id is the key), as
// soon as the server answers again. A row neither committed nor spooled raises.

#include "records/row.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class TRecordStore;
class TSqliteStore;

enum class TRecordKept { Committed, Spooled };

class TRecordWriter {
public:
    // Opens the target; a server's records wait in a spool file in spoolDir. Raises
    // ERecordStore when the target (or, for a server, the spool) cannot be used; a server that
    // is away is not one: its records wait.
    TRecordWriter(const std::string& target, const std::string& spoolDir, TRecordWait wait);
    ~TRecordWriter();
    TRecordWriter(const TRecordWriter&) = delete;
    TRecordWriter& operator=(const TRecordWriter&) = delete;

    // Commits the row, or spools it when the server is away. Raises ERecordStore when the row
    // could be neither.
    TRecordKept Write(const TRecordRow& row);
    // Delivers what waits, oldest first, when the server answers (not tried again sooner than a
    // while after it last did not); returns how many still wait.
    std::size_t Deliver();
    std::size_t Waiting() const { return FWaiting; }
    // Why records wait: the server's last fault.
    const std::string& Problem() const { return FProblem; }
    // The target as messages name it.
    const std::string& Name() const { return FName; }
    // The spool's file; empty for an SQLite target.
    const std::string& SpoolPath() const { return FSpoolPath; }

private:
    TRecordStore& Server();
    void ServerFailed(const std::string& why);
    void Spool(const std::string& why, const TRecordRow& row);
    void DeliverNow();

    std::string FTarget;
    std::string FName;
    TRecordWait FWait;
    std::unique_ptr<TRecordStore> FStore;
    std::unique_ptr<TSqliteStore> FSpool;
    std::string FSpoolPath;
    std::size_t FWaiting = 0;
    std::string FProblem;
    // A server that did not answer is not asked again before this.
    std::chrono::steady_clock::time_point FNextTry;
    std::chrono::seconds FBackoff{0};
};

// The spool file for a target, in the folder: one per target, named by its hash.
std::string SpoolFilePath(const std::string& spoolDir, const std::string& target);
