// Records in a PostgreSQL database through libpq. Every wait is the program's own: the
// connection is made and each statement sent without blocking, and the socket is waited on in
// short slices, so that the connect and statement limits hold even when the server's host has
// gone silent, and Ctrl-C cancels the statement on the server.
#include "platform/socketwait.h"
#include "records/store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

namespace {

// How often a wait looks at Ctrl-C.
constexpr std::chrono::milliseconds WaitSlice{100};
// Beyond the server's statement_timeout, what the answer may take on its way back.
constexpr std::chrono::milliseconds AnswerSlack{2000};
// An SQLSTATE: the statement ran out of time (statement_timeout) or was cancelled.
const char* const QueryCanceled = "57014";

struct TResultCloser {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TResult = std::unique_ptr<PGresult, TResultCloser>;

long long WholeSeconds(std::chrono::milliseconds limit) {
    return std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

class TPostgresStore : public TRecordStore {
public:
    TPostgresStore(const std::string& conninfo, const TRecordWait& wait)
        : FName(RecordTargetName(conninfo)), FWait(wait) {
        Connect(conninfo);
        BringSchemaUpToDate({FName, "BEGIN; SELECT pg_advisory_xact_lock(7342001)",
                             "SELECT count(*) FROM pg_tables WHERE tablename = 'schema_version' "
                             "AND schemaname = current_schema()",
                             SchemaSteps("TIMESTAMPTZ", "DOUBLE PRECISION"),
                             [this](const std::string& sql) { Query(sql, {}, "prepare"); },
                             [this](const std::string& sql) {
                                 const TResult result = Query(sql, {}, "prepare");
                                 return PQntuples(result.get()) > 0
                                            ? std::stoll(PQgetvalue(result.get(), 0, 0))
                                            : 0LL;
                             }});
    }

    void Write(const TRecordRow& row) override { Query(InsertRowSql(), RowValues(row), "commit"); }

    std::vector<TRecordRow> Read(const TRecordFilter& filter) override {
        const auto [sql, values] = ReadRowsSql(filter, [](const std::string& column) {
            return "to_char(" + column +
                   " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
        });
        const TResult result = Query(sql, {values.begin(), values.end()}, "read");
        std::vector<TRecordRow> rows;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            std::vector<std::optional<std::string>> fields;
            for (int c = 0; c < PQnfields(result.get()); ++c)
                fields.push_back(PQgetisnull(result.get(), r, c)
                                     ? std::nullopt
                                     : std::optional<std::string>(PQgetvalue(result.get(), r, c)));
            rows.push_back(RowFromValues(fields));
        }
        return rows;
    }

    std::string Name() const override { return FName; }

private:
    bool Cancelled() const { return FWait.Cancelled && FWait.Cancelled(); }

    void Connect(const std::string& conninfo) {
        const std::string timeout = std::to_string(WholeSeconds(FWait.Connect));
        const std::string options =
            "-c statement_timeout=" + std::to_string(FWait.Statement.count()) +
            " -c lock_timeout=" + std::to_string(FWait.Statement.count()) + " -c TimeZone=UTC";
        // The target first: what follows it is this program's, and wins.
        const char* const keys[] = {"dbname", "connect_timeout", "options", "application_name",
                                    nullptr};
        const char* const values[] = {conninfo.c_str(), timeout.c_str(), options.c_str(),
                                      "daltoven-flash", nullptr};
        FConn = PQconnectStartParams(keys, values, 1);
        FOwned.reset(FConn);
        if (!FConn)
            throw ERecordStore("Cannot reach the PostgreSQL server " + FName + ": out of memory.");
        if (PQstatus(FConn) == CONNECTION_BAD)
            ConnectFailed();
        const auto end = std::chrono::steady_clock::now() + FWait.Connect;
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED)
                ConnectFailed();
            if (!WaitSocket(state == PGRES_POLLING_WRITING, end))
                throw ERecordStore(
                    Cancelled()
                        ? "The connection to the PostgreSQL server " + FName + " was interrupted."
                        : "The PostgreSQL server " + FName + " did not answer within " +
                              std::to_string(WholeSeconds(FWait.Connect)) + " s.");
            state = PQconnectPoll(FConn);
        }
    }

    [[noreturn]] void ConnectFailed() const {
        const std::string detail = Trimmed(PQerrorMessage(FConn));
        if (detail.find("password authentication failed") != std::string::npos ||
            detail.find("no password supplied") != std::string::npos)
            throw ERecordStore("The PostgreSQL server " + FName + " refused the password of user " +
                               PQuser(FConn) + ": check the user and password in --records.");
        throw ERecordStore("Cannot reach the PostgreSQL server " + FName + ": " + detail);
    }

    // Waits until the socket is ready; false when the deadline passed or Ctrl-C came first.
    bool WaitSocket(bool forWriting, std::chrono::steady_clock::time_point end) const {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= left.zero())
                return false;
            const TSocketWaitResult ready =
                WaitForSocket(PQsocket(FConn), forWriting, std::min(left, WaitSlice));
            if (ready != TSocketWaitResult::TimedOut)
                return true; // a failure shows in what libpq reads next
            if (Cancelled())
                return false;
        }
    }

    // Sends the statement and waits for its last result, which is returned; raises
    // ERecordStore for a fault, an interruption, or the server gone meanwhile.
    TResult Query(const std::string& sql, const std::vector<std::optional<std::string>>& values,
                  const std::string& doing) {
        std::vector<const char*> params;
        for (const auto& value : values)
            params.push_back(value ? value->c_str() : nullptr);
        const bool sent =
            values.empty() && sql.find('$') == std::string::npos
                ? PQsendQuery(FConn, sql.c_str()) == 1
                : PQsendQueryParams(FConn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                    params.data(), nullptr, nullptr, 0) == 1;
        if (!sent)
            Gone(doing);
        while (PQflush(FConn) == 1)
            if (!WaitSocket(true, std::chrono::steady_clock::now() + FWait.Connect))
                Gone(doing);
        const auto end = std::chrono::steady_clock::now() + FWait.Statement + AnswerSlack;
        while (PQisBusy(FConn)) {
            if (!WaitSocket(false, end))
                Abandon(doing);
            if (PQconsumeInput(FConn) == 0)
                Gone(doing);
        }
        // Every result is taken, so that the connection is ready for the next statement.
        TResult last;
        TResult failed;
        while (PGresult* next = PQgetResult(FConn)) {
            const ExecStatusType status = PQresultStatus(next);
            if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !failed)
                failed.reset(next);
            else
                last.reset(next);
        }
        if (failed)
            Refused(failed.get(), doing);
        if (PQstatus(FConn) == CONNECTION_BAD)
            Gone(doing);
        return last;
    }

    // The statement's answer did not come: cancelled on the server, so that it does not commit
    // behind our back (the record id keeps it from going in twice if it did).
    [[noreturn]] void Abandon(const std::string& doing) {
        if (PGcancel* cancel = PQgetCancel(FConn)) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }
        if (Cancelled())
            throw ERecordStore("The wait for the PostgreSQL server " + FName + " to " + doing +
                               " was interrupted.");
        throw ERecordStore("The PostgreSQL server " + FName + " did not " + doing + " within " +
                           std::to_string(WholeSeconds(FWait.Statement + AnswerSlack)) + " s.");
    }

    [[noreturn]] void Gone(const std::string& doing) const {
        throw ERecordStore("The PostgreSQL server " + FName + " went away while asked to " + doing +
                           " the record: " + Trimmed(PQerrorMessage(FConn)));
    }

    [[noreturn]] void Refused(PGresult* result, const std::string& doing) const {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const std::string detail = Trimmed(PQresultErrorMessage(result));
        if (PQstatus(FConn) == CONNECTION_BAD || (state && std::string(state).starts_with("57P")))
            Gone(doing);
        if (state && std::string(state) == QueryCanceled)
            throw ERecordStore("The PostgreSQL server " + FName + " did not " + doing + " within " +
                               std::to_string(WholeSeconds(FWait.Statement)) + " s: " + detail);
        throw ERecordStore("The PostgreSQL server " + FName + " refused to " + doing +
                           " the record: " + detail);
    }

    std::string FName;
    TRecordWait FWait;
    PGconn* FConn = nullptr;
    // Closed with the store, or when its constructor fails.
    std::unique_ptr<PGconn, decltype(&PQfinish)> FOwned{nullptr, &PQfinish};
};

} // namespace

bool HasPostgresClient() {
    return true;
}

std::unique_ptr<TRecordStore> OpenPostgresStore(const std::string& conninfo,
                                                const TRecordWait& wait) {
    return std::make_unique<TPostgresStore>(conninfo, wait);
}
