#pragma once
// Where records go: one small interface over an SQLite file and a PostgreSQL database, each
// through its own library (libsqlite3, libpq). A store creates the table units on first use,
// upgrades an older schema in place and refuses a newer one. Every wait is bounded by
// TRecordWait and ends when it says so.

#include "platform/exceptions.h"
#include "records/row.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The schema this program writes; the database keeps its own in the table schema_version.
inline constexpr int RecordSchemaVersion = 2;

// A record that did not go in, or a database that cannot be used, with the message that
// says which fault it is.
class ERecordStore : public Exception {
public:
    using Exception::Exception;
};

class TRecordStore {
public:
    virtual ~TRecordStore() = default;
    // Commits the row; a row whose record id is there already is left as it is (a second
    // delivery of the same record). Raises ERecordStore.
    virtual void Write(const TRecordRow& row) = 0;
    // The rows the filter picks, oldest first. Raises ERecordStore.
    virtual std::vector<TRecordRow> Read(const TRecordFilter& filter) = 0;
    // The target as messages name it (without a password).
    virtual std::string Name() const = 0;
};

// The kind of target a --records value names.
enum class TRecordTargetKind { Sqlite, Postgres };
TRecordTargetKind RecordTargetKind(const std::string& target);
// An SQLite target's file ("sqlite:PATH" or a path).
std::string SqlitePath(const std::string& target);
// The target without its password, for messages.
std::string RecordTargetName(const std::string& target);

// Opens (and on first use creates) the records database. Raises ERecordStore.
std::unique_ptr<TRecordStore> OpenRecordStore(const std::string& target, const TRecordWait& wait);

// Whether this build has a PostgreSQL client (the Windows build has none, and refuses a
// PostgreSQL target by name).
bool HasPostgresClient();

// The stores' own: opened by OpenRecordStore.
std::unique_ptr<TRecordStore> OpenSqliteStore(const std::string& path, const TRecordWait& wait);
std::unique_ptr<TRecordStore> OpenPostgresStore(const std::string& conninfo,
                                                const TRecordWait& wait);

// The statements that bring a schema from version n-1 to n (index n-1), in the dialect's
// types for a time and a real number.
std::vector<std::string> SchemaSteps(const std::string& timeType, const std::string& realType);
// How a store reaches its database to bring the schema up to date.
struct TSchemaAccess {
    std::string Name;
    // Starts the transaction that holds every other writer off the schema meanwhile.
    std::string BeginSql;
    // One row, one number: whether the table schema_version is there.
    std::string HasVersionTableSql;
    std::vector<std::string> Steps;
    std::function<void(const std::string&)> Exec;
    // The first column of the first row as a number; 0 when there is no row.
    std::function<long long(const std::string&)> Number;
};
// Creates the schema on first use, upgrades an older one in place, and refuses a newer one
// (ERecordStore saying which version is needed), in one transaction.
void BringSchemaUpToDate(const TSchemaAccess& access);

// The statement that inserts a row ($1... in RecordColumns' order); a record id that is there
// already is skipped.
std::string InsertRowSql();
// The statement that reads the rows the filter picks, oldest first, and its parameters; time
// gives the select expression of a time column by its name.
std::pair<std::string, std::vector<std::string>>
ReadRowsSql(const TRecordFilter& filter,
            const std::function<std::string(const std::string&)>& time);
