#pragma once
// A throwaway PostgreSQL server for tests and benchmarks: a cluster of its own in a temporary
// folder, reached on a Unix socket there, removed with the object. Run as root, the server
// runs as the user nobody (PostgreSQL refuses root).

#include <string>
#include <vector>

class TPostgresServer {
public:
    // Why no server can be made here (Debian's postgresql is not installed); empty when it can.
    static std::string Unavailable();

    // Makes the cluster (user dv, password Password) and starts it; raises std::runtime_error
    // with the server's log when it cannot. fsync: whether commits reach the disk (off makes
    // the tests' server quicker; the benchmark's keeps it). Commits stay synchronous either
    // way: the tests stop the server as in a crash and expect every committed row back.
    explicit TPostgresServer(bool fsync = false);
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    void Start();
    // immediate: as a crash or a pulled cable does, without a word to the clients.
    void Stop(bool immediate = false);

    // libpq's key=value form for a database of the server (made by CreateDatabase).
    std::string ConnInfo(const std::string& database, const std::string& password = Password) const;
    void CreateDatabase(const std::string& name);
    // Runs the SQL with psql in the database; returns what it printed (unaligned, tuples
    // only). Raises std::runtime_error when psql fails.
    std::string Psql(const std::string& database, const std::string& sql) const;

    static constexpr const char* Password = "secret";

private:
    std::string Run(const std::string& program, const std::vector<std::string>& args,
                    bool asServer) const;

    std::string FBin;
    std::string FDir;
    bool FFsync;
    bool FRunning = false;
};
