#include "records/writer.h"

#include "records/sqlite.h"
#include "records/store.h"

#include <QCryptographicHash>

#include <algorithm>
#include <filesystem>

namespace {

// A server that did not answer is asked again after this, doubled each time up to the most.
constexpr std::chrono::seconds FirstRetry{2};
constexpr std::chrono::seconds LongestRetry{30};
// Rows delivered per read of the spool.
constexpr std::size_t DeliveryBatch = 64;

} // namespace

std::string SpoolFilePath(const std::string& spoolDir, const std::string& target) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(target), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return spoolDir + "/records-spool-" + hash.toStdString() + ".sqlite";
}

TRecordWriter::TRecordWriter(const std::string& target, const std::string& spoolDir,
                             TRecordWait wait)
    : FTarget(target), FName(RecordTargetName(target)), FWait(std::move(wait)) {
    // An SQLite file is written directly; a server this build cannot reach at all is refused
    // here, not spooled for ever.
    if (RecordTargetKind(target) == TRecordTargetKind::Sqlite || !HasPostgresClient()) {
        FStore = OpenRecordStore(target, FWait);
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(spoolDir, error);
    if (error)
        throw ERecordStore("Cannot make the folder for records that wait for the server, " +
                           spoolDir + ": " + error.message() + ".");
    FSpoolPath = SpoolFilePath(spoolDir, target);
    FSpool = std::make_unique<TSqliteStore>(FSpoolPath, FWait);
    FWaiting = FSpool->Count();
    try {
        Server();
    } catch (const ERecordStore& e) {
        ServerFailed(e.Message());
    }
    DeliverNow();
}

TRecordWriter::~TRecordWriter() = default;

TRecordStore& TRecordWriter::Server() {
    if (!FStore)
        FStore = OpenRecordStore(FTarget, FWait);
    return *FStore;
}

void TRecordWriter::ServerFailed(const std::string& why) {
    // Connected afresh next time: the connection may be broken.
    FStore.reset();
    FProblem = why;
    FBackoff = std::clamp(FBackoff * 2, FirstRetry, LongestRetry);
    FNextTry = std::chrono::steady_clock::now() + FBackoff;
}

void TRecordWriter::Spool(const std::string& why, const TRecordRow& row) {
    try {
        FSpool->Write(row);
    } catch (const ERecordStore& e) {
        throw ERecordStore(why +
                           " The record could not be kept to go later either: " + e.Message());
    }
    ++FWaiting;
}

TRecordKept TRecordWriter::Write(const TRecordRow& row) {
    if (!FSpool) {
        FStore->Write(row);
        return TRecordKept::Committed;
    }
    // Behind the rows that wait: records reach the server in the order they were made.
    if (FWaiting > 0 || std::chrono::steady_clock::now() < FNextTry) {
        Spool(FProblem, row);
        Deliver();
        return FWaiting > 0 ? TRecordKept::Spooled : TRecordKept::Committed;
    }
    try {
        Server().Write(row);
        FBackoff = {};
        return TRecordKept::Committed;
    } catch (const ERecordStore& e) {
        ServerFailed(e.Message());
        Spool(e.Message(), row);
        return TRecordKept::Spooled;
    }
}

std::size_t TRecordWriter::Deliver() {
    if (FSpool && FWaiting > 0 && std::chrono::steady_clock::now() >= FNextTry)
        DeliverNow();
    return FWaiting;
}

void TRecordWriter::DeliverNow() {
    if (FWaiting == 0)
        return;
    try {
        while (FWaiting > 0) {
            const std::vector<TRecordRow> rows = FSpool->Oldest(DeliveryBatch);
            if (rows.empty())
                break;
            for (const TRecordRow& row : rows) {
                // Committed, then taken out of the spool: a crash between the two delivers it
                // again, and the server keeps the first.
                Server().Write(row);
                FSpool->Remove(row.RecordId);
                FWaiting = FWaiting > 0 ? FWaiting - 1 : 0;
            }
        }
        FWaiting = FSpool->Count();
        FBackoff = {};
        if (FWaiting == 0)
            FProblem.clear();
    } catch (const ERecordStore& e) {
        ServerFailed(e.Message());
    }
}
