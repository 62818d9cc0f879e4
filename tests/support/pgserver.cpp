/*
 * Manages a throwaway PostgreSQL cluster. The constructor finds the newest installed server, makes
 * a private folder, writes the password file, runs initdb and then Start. Every server program
 * goes through Run, which under root wraps it in setpriv so it runs as nobody; psql runs as the
 * current user. The server listens only on a Unix socket in the folder, so ConnInfo names that
 * folder as the host. FRunning tells the destructor whether to stop the server before deleting the
 * folder.
 */
#include "tests/support/pgserver.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// Debian's user nobody and group nogroup.
constexpr uid_t NobodyId = 65534;
// This number appears in the socket file's name; each server has its own socket folder, so servers
// using the same number do not collide.
const char* const Port = "5432";

// The newest installed server's programs.
std::string ServerBinaries() {
    std::string found;
    std::error_code error;
    // Directories are compared as strings; example: "/usr/lib/postgresql/16" beats
    // "/usr/lib/postgresql/15". A missing /usr/lib/postgresql sets error and yields no entries, so
    // the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error))
        if (std::filesystem::exists(entry.path() / "bin/initdb") &&
            (found.empty() || entry.path().string() > found))
            found = entry.path().string();
    return found.empty() ? found : found + "/bin";
}

} // namespace

std::string TPostgresServer::Unavailable() {
    return ServerBinaries().empty()
               ? "no PostgreSQL server is installed (Debian's postgresql: scripts/bootstrap "
                 "installs it)"
               : std::string();
}

TPostgresServer::TPostgresServer(bool fsync) : FBin(ServerBinaries()), FFsync(fsync) {
    if (FBin.empty())
        throw std::runtime_error(Unavailable());
    char name[] = "/tmp/dv-pg-XXXXXX";
    if (!::mkdtemp(name))
        throw std::runtime_error("cannot make a folder for the server");
    FDir = name;
    // As root the folder goes to nobody, so that the server, which runs as nobody, can create its
    // data, log and socket there.
    if (::geteuid() == 0 && ::chown(FDir.c_str(), NobodyId, NobodyId) != 0)
        throw std::runtime_error("cannot give the server's folder to nobody");
    const std::string passwordFile = FDir + "/password";
    {
        std::FILE* file = std::fopen(passwordFile.c_str(), "w");
        if (!file)
            throw std::runtime_error("cannot write the password file");
        std::fputs(Password, file);
        std::fclose(file);
        // The file is handed to nobody so that initdb, run as nobody, can read it; a failure here
        // is ignored.
        [[maybe_unused]] const int owned = ::chown(passwordFile.c_str(), NobodyId, NobodyId);
    }
    Run(FBin + "/initdb",
        {"-D", FDir + "/data", "-U", "dv", "--auth=scram-sha-256", "--pwfile=" + passwordFile, "-E",
         "UTF8", "--no-sync", "--no-instructions"},
        true);
    Start();
}

// The server is stopped immediately and any exception is swallowed, so the folder is still removed
// and the destructor never throws.
TPostgresServer::~TPostgresServer() {
    try {
        if (FRunning)
            Stop(true);
    } catch (const std::exception&) {
        // The folder goes anyway.
    }
    std::error_code error;
    std::filesystem::remove_all(FDir, error);
}

std::string TPostgresServer::Run(const std::string& program, const std::vector<std::string>& args,
                                 bool asServer) const {
    QStringList line;
    QString command = QString::fromStdString(program);
    // Example under root: setpriv --reuid=65534 --regid=65534 --clear-groups -- <bin>/initdb -D
    // ...; the "--" keeps the program's own arguments from being read as setpriv options.
    if (asServer && ::geteuid() == 0) {
        line << "--reuid=" + QString::number(NobodyId) << "--regid=" + QString::number(NobodyId)
             << "--clear-groups"
             << "--" << command;
        command = "setpriv";
    }
    for (const std::string& arg : args)
        line << QString::fromStdString(arg);
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(FDir));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command, line);
    // After a 60 s timeout the process is killed and waited for again, so it is reaped before the
    // exception leaves.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error(program + " did not end within 60 s");
    }
    const std::string out = process.readAllStandardOutput().toStdString();
    // The error message joins the program's stdout, its stderr and, when the file exists, the
    // whole server log.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::string log;
        if (std::FILE* file = std::fopen((FDir + "/log").c_str(), "r")) {
            char buffer[4096];
            while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file))
                log.append(buffer, got);
            std::fclose(file);
        }
        throw std::runtime_error(program + " failed: " + out +
                                 process.readAllStandardError().toStdString() + log);
    }
    return out;
}

void TPostgresServer::Start() {
    // pg_ctl passes these options to the server: -k puts the socket in the folder, and the empty
    // listen_addresses turns off TCP.
    const std::string options = "-k " + FDir + " -c listen_addresses='' -p " + Port +
                                (FFsync ? "" : " -c fsync=off");
    // -w makes pg_ctl wait until the server accepts connections, so clients started right after
    // Start do not race it.
    Run(FBin + "/pg_ctl", {"-D", FDir + "/data", "-l", FDir + "/log", "-o", options, "-w", "start"},
        true);
    FRunning = true;
}

void TPostgresServer::Stop(bool immediate) {
    Run(FBin + "/pg_ctl",
        {"-D", FDir + "/data", "-m", immediate ? "immediate" : "fast", "-w", "stop"}, true);
    FRunning = false;
}

std::string TPostgresServer::ConnInfo(const std::string& database,
                                      const std::string& password) const {
    // A host that is a directory path makes libpq connect through the Unix socket in that folder.
    return "host=" + FDir + " port=" + Port + " user=dv password=" + password +
           " dbname=" + database;
}

void TPostgresServer::CreateDatabase(const std::string& name) {
    // Runs in the postgres database, because the new database does not exist yet.
    Psql("postgres", "CREATE DATABASE " + name);
}

std::string TPostgresServer::Psql(const std::string& database, const std::string& sql) const {
    // -X skips any psqlrc, -A and -t give bare unaligned rows, and ON_ERROR_STOP makes an SQL
    // error a nonzero exit, which Run turns into an exception.
    return Run(
        "psql",
        {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", ConnInfo(database), "-c", sql},
        false);
}
