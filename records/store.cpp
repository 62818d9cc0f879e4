/*
 * Sorts a records target into SQLite or PostgreSQL, hides its password for messages, and hands it
 * to the matching store opener. It also holds the SQL that both stores share. The schema steps are
 * applied by BringSchemaUpToDate inside one transaction that the store's BeginSql opens.
 * InsertRowSql and ReadRowsSql build statements with $n placeholders numbered in the order their
 * values appear.
 */
#include "records/store.h"

#include <QRegularExpression>
#include <QUrl>

// The "sqlite:" prefix is tested first, so it always means a file. For example "host=db
// dbname=units" matches the key=value pattern and is PostgreSQL, while "/data/a=b.sqlite" fails it
// at the leading "/" and stays a file.
TRecordTargetKind RecordTargetKind(const std::string& target) {
    if (target.starts_with("sqlite:"))
        return TRecordTargetKind::Sqlite;
    // libpq's key=value form starts with a keyword ("host=..."); a path may hold an "=" too.
    static const QRegularExpression keyValue("^\\s*[a-z_]+\\s*=");
    if (target.starts_with("postgresql://") || target.starts_with("postgres://") ||
        keyValue.match(QString::fromStdString(target)).hasMatch())
        return TRecordTargetKind::Postgres;
    return TRecordTargetKind::Sqlite;
}

std::string SqlitePath(const std::string& target) {
    // 7 is the length of "sqlite:", so "sqlite:/tmp/r.db" gives "/tmp/r.db".
    return target.starts_with("sqlite:") ? target.substr(7) : target;
}

std::string RecordTargetName(const std::string& target) {
    if (RecordTargetKind(target) == TRecordTargetKind::Sqlite)
        return SqlitePath(target);
    // URL form: QUrl parses it and replaces only a non-empty password, so the user and host still
    // show.
    if (target.find("://") != std::string::npos) {
        QUrl url(QString::fromStdString(target));
        if (!url.password().isEmpty())
            url.setPassword("***");
        return url.toString().toStdString();
    }
    // key=value: the password's value hidden.
    std::string name;
    std::size_t at = 0;
    // Splits on single spaces. The empty parts left by repeated spaces are dropped, so "host=a
    // password=s" becomes "host=a password=***".
    while (at < target.size()) {
        std::size_t end = target.find(' ', at);
        if (end == std::string::npos)
            end = target.size();
        std::string part = target.substr(at, end - at);
        if (part.starts_with("password="))
            part = "password=***";
        if (!part.empty())
            name += (name.empty() ? "" : " ") + part;
        // Skips past the space. On the last part end equals size, so at becomes size+1 and the
        // loop stops.
        at = end + 1;
    }
    return name;
}

std::unique_ptr<TRecordStore> OpenRecordStore(const std::string& target, const TRecordWait& wait) {
    if (RecordTargetKind(target) == TRecordTargetKind::Postgres)
        return OpenPostgresStore(target, wait);
    return OpenSqliteStore(SqlitePath(target), wait);
}

std::vector<std::string> SchemaSteps(const std::string& timeType, const std::string& realType) {
    return {
        // 1: the units.
        "CREATE TABLE units (record_id TEXT PRIMARY KEY, started_at " + timeType +
            " NOT NULL, ended_at " + timeType +
            " NOT NULL, station TEXT NOT NULL, operator TEXT NOT NULL, port TEXT NOT NULL, "
            "adapter TEXT, release_title TEXT, package_sha256 TEXT, image_sha256 TEXT, "
            "image_source TEXT, identity TEXT, flash_start BIGINT, flash_length BIGINT, "
            "mode TEXT NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL, failed_step TEXT, "
            "seconds " +
            realType + " NOT NULL, trace TEXT, program_version TEXT NOT NULL)",
        // 2: the report reads by time and by release.
        "CREATE INDEX units_started_at ON units (started_at); "
        "CREATE INDEX units_release ON units (release_title)",
    };
}

void BringSchemaUpToDate(const TSchemaAccess& access) {
    // The transaction opens before the version is read, so the read, the steps and the version
    // update all see and change one consistent schema.
    access.Exec(access.BeginSql);
    try {
        const bool known = access.Number(access.HasVersionTableSql) > 0;
        const long long version = known ? access.Number("SELECT version FROM schema_version") : 0;
        if (version > RecordSchemaVersion)
            throw ERecordStore("The records database " + access.Name + " has schema version " +
                               std::to_string(version) + "; this program (" + ProgramVersion() +
                               ") writes version " + std::to_string(RecordSchemaVersion) +
                               ". A program that knows version " + std::to_string(version) +
                               " is needed to write there; nothing was changed.");
        // Runs only the steps that are missing. From version 1 only Steps[1] (the indexes) runs; a
        // new database runs both.
        for (long long step = version; step < RecordSchemaVersion; ++step)
            access.Exec(access.Steps.at(static_cast<std::size_t>(step)));
        // A database without the table gets it only after the steps succeed, already holding the
        // current version.
        if (!known)
            access.Exec("CREATE TABLE schema_version (version INTEGER NOT NULL); "
                        "INSERT INTO schema_version VALUES (" +
                        std::to_string(RecordSchemaVersion) + ")");
        else if (version < RecordSchemaVersion)
            access.Exec("UPDATE schema_version SET version = " +
                        std::to_string(RecordSchemaVersion));
        access.Exec("COMMIT");
    } catch (...) {
        try {
            access.Exec("ROLLBACK");
        } catch (const Exception&) {
            // The first fault is the one to tell.
        }
        throw;
    }
}

// With columns a, b and c this gives "(a, b, c) VALUES ($1, $2, $3)". ON CONFLICT on record_id
// makes a repeated delivery a no-op.
std::string InsertRowSql() {
    std::string names;
    std::string places;
    for (std::size_t i = 0; i < RecordColumns().size(); ++i) {
        names += (i ? ", " : "") + RecordColumns()[i];
        places += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    return "INSERT INTO units (" + names + ") VALUES (" + places +
           ") ON CONFLICT (record_id) DO NOTHING";
}

std::pair<std::string, std::vector<std::string>>
ReadRowsSql(const TRecordFilter& filter,
            const std::function<std::string(const std::string&)>& time) {
    // Only started_at and ended_at pass through the dialect's time expression; other columns are
    // selected by name.
    std::string select;
    for (const std::string& column : RecordColumns()) {
        const bool isTime = column == "started_at" || column == "ended_at";
        select += (select.empty() ? "" : ", ") + (isTime ? time(column) : column);
    }
    std::vector<std::string> values;
    std::vector<std::string> conditions;
    // Appends the value and returns its placeholder. With Since plus two stations this gives
    // "started_at >= $1" and "station IN ($2, $3)".
    const auto place = [&values](const std::string& value) {
        values.push_back(value);
        return "$" + std::to_string(values.size());
    };
    if (!filter.Since.empty())
        conditions.push_back("started_at >= " + place(filter.Since));
    if (!filter.Until.empty())
        conditions.push_back("started_at < " + place(filter.Until));
    // An empty release or station list adds no condition, so it matches every value.
    for (const auto& [column, wanted] :
         {std::pair{"release_title", &filter.Releases}, std::pair{"station", &filter.Stations}}) {
        if (wanted->empty())
            continue;
        std::string any;
        for (const std::string& value : *wanted)
            any += (any.empty() ? "" : ", ") + place(value);
        conditions.push_back(std::string(column) + " IN (" + any + ")");
    }
    std::string sql = "SELECT " + select + " FROM units";
    for (std::size_t i = 0; i < conditions.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + conditions[i];
    // record_id breaks ties between rows with the same start time, which makes the order
    // repeatable.
    return {sql + " ORDER BY started_at, record_id", values};
}
