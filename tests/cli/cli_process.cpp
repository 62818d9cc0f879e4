/*
 * Runs the console and the simulated unit as child processes for the CLI tests and collects exit
 * codes and output. RunCli and StartProcess/Finish go through QProcess. TCliProcess uses its own
 * pipes so a test can type input, wait for text on standard error and close its ends.
 * RunProgramBytes uses fork/exec with output sent to files. TUnitProcess starts the unit, reads
 * the port it names, and gives back its log and final flash. The remaining helpers check that a
 * port is released and handle temporary directories, files, lines and SHA-256 hex.
 */
#include "tests/cli/cli_process.h"

#include "package/release_file.h"
#include "package/storeexe.h"
#include "platform/comport.h"
#include "platform/deadline.h"
#include "platform/input_file.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>

namespace {

QStringList ToArguments(const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& arg : args)
        list << QString::fromStdString(arg);
    return list;
}

// Qt's wait calls take int milliseconds, so the duration is narrowed here.
int Milliseconds(std::chrono::milliseconds ms) {
    return static_cast<int>(ms.count());
}

} // namespace

// Both paths are fixed at build time through the DV_CLI_PATH and DV_SAMPLE_PACKAGE macros.
std::string CliPath() {
    return DV_CLI_PATH;
}
std::string SamplePackagePath() {
    return DV_SAMPLE_PACKAGE;
}

// Standard input comes from the null device, so the program reads end-of-file instead of waiting.
// childSetup runs in the child before the program starts. The call throws if the program has not
// started within 10 s.
std::unique_ptr<QProcess> StartProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::function<void()> childSetup) {
    auto process = std::make_unique<QProcess>();
    process->setStandardInputFile(QProcess::nullDevice());
    if (childSetup)
        process->setChildProcessModifier(childSetup);
    process->start(QString::fromStdString(program), ToArguments(args));
    if (!process->waitForStarted(10000))
        throw std::runtime_error("cannot start " + program);
    return process;
}

// If the deadline passes, the process is killed and given 5 more seconds. ExitCode is -1 for any
// end other than a normal exit. The output is read only after the process has ended.
TProcessResult Finish(QProcess& process, std::chrono::milliseconds deadline) {
    TProcessResult result;
    result.Finished = process.waitForFinished(Milliseconds(deadline));
    if (!result.Finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput().toStdString();
    result.Err = process.readAllStandardError().toStdString();
    return result;
}

// err belongs to the caller and keeps growing across calls. The call returns false once the
// deadline passes or no more data arrives in the remaining time.
bool WaitForError(QProcess& process, std::string& err, const std::string& text,
                  std::chrono::milliseconds deadline) {
    const TDeadline end = TDeadline::In(deadline);
    process.setReadChannel(QProcess::StandardError);
    while (err.find(text) == std::string::npos) {
        if (end.Expired() || !process.waitForReadyRead(end.RemainingMs()))
            return false;
        err += process.readAllStandardError().toStdString();
    }
    return true;
}

TProcessResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    const auto process = StartProcess(CliPath(), args);
    return Finish(*process, deadline);
}

// Three pipes are made close-on-exec. In the child, dup2 copies the child-side ends onto 0, 1 and
// 2, and these copies do not inherit close-on-exec, so only the standard streams survive exec. The
// parent keeps stdin's write end and the read ends of stdout and stderr.
TCliProcess::TCliProcess(const std::vector<std::string>& args) {
    TFd in[2];
    TFd out[2];
    TFd err[2];
    for (TFd* pipe : {in, out, err})
        if (!OpenPipe(pipe[0], pipe[1], O_CLOEXEC))
            throw std::runtime_error("pipe");
    const int childIn = in[0].Get();
    const int childOut = out[1].Get();
    const int childErr = err[1].Get();
    FProcess = StartProcess(CliPath(), args, [=] {
        ::dup2(childIn, STDIN_FILENO);
        ::dup2(childOut, STDOUT_FILENO);
        ::dup2(childErr, STDERR_FILENO);
    });
    FInput = std::move(in[1]);
    FOutput = std::move(out[0]);
    FError = std::move(err[0]);
}

TCliProcess::~TCliProcess() = default;

// Returns false only when both pipes have ended. A timeout or a poll error returns true and leaves
// the deadline to the caller. A read of 0 or less marks that pipe as ended.
bool TCliProcess::ReadSome(int timeoutMs) {
    pollfd fds[2] = {{FOutput.Get(), POLLIN, 0}, {FError.Get(), POLLIN, 0}};
    if (!FOutput.Valid() && !FError.Valid())
        return false;
    if (::poll(fds, 2, timeoutMs) <= 0)
        return true;
    TFd* pipes[2] = {&FOutput, &FError};
    std::string* texts[2] = {&FOut, &FErr};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0)
            continue;
        char bytes[4096];
        const ssize_t got = ::read(pipes[i]->Get(), bytes, sizeof bytes);
        if (got <= 0)
            pipes[i]->Reset();
        else
            texts[i]->append(bytes, static_cast<std::size_t>(got));
    }
    return true;
}

// Counts only standard-error text, within at most 30 s.
bool TCliProcess::WaitFor(const std::string& text, int times) {
    const TDeadline end = TDeadline::In(std::chrono::seconds(30));
    while (Count(text) < times)
        if (end.Expired() || !ReadSome(end.RemainingMs()))
            return false;
    return true;
}

// ASSERT_EQ here ends only this call, not the test.
void TCliProcess::Type(const std::string& text) {
    ASSERT_EQ(::write(FInput.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void TCliProcess::Signal(int signal) {
    ::kill(Pid(), signal);
}

pid_t TCliProcess::Pid() const {
    return static_cast<pid_t>(FProcess->processId());
}

// Lists the children of the program's main thread from /proc. The list is empty if there are none
// or the process has ended.
std::vector<pid_t> TCliProcess::Children() const {
    const std::string pid = std::to_string(Pid());
    std::ifstream in("/proc/" + pid + "/task/" + pid + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; in >> child;)
        children.push_back(child);
    return children;
}

void TCliProcess::CloseOutput() {
    FOutput.Reset();
}

void TCliProcess::CloseError() {
    FError.Reset();
}

// Drains both pipes until they end or 60 s pass. The process is then given the time left plus one
// second, and its captured text replaces Out and Err.
TProcessResult TCliProcess::Finish() {
    // Both pipes end when the program and every worker it started have ended.
    const TDeadline end = TDeadline::In(std::chrono::seconds(60));
    while (!end.Expired() && ReadSome(end.RemainingMs())) {
    }
    TProcessResult result = ::Finish(*FProcess, std::chrono::milliseconds(end.RemainingMs() + 1000));
    result.Out = FOut;
    result.Err = FErr;
    return result;
}

// The search resumes one past each hit, so overlapping hits count: "aa" in "aaa" is 2.
int TCliProcess::Count(const std::string& text) const {
    int count = 0;
    for (std::size_t at = FErr.find(text); at != std::string::npos; at = FErr.find(text, at + 1))
        ++count;
    return count;
}

TProcessResult RunCliBytes(const std::vector<std::string>& args,
                           std::chrono::milliseconds deadline) {
    return RunProgramBytes(CliPath(), args, deadline);
}

// Output goes to files, so the bytes are kept exactly and a full pipe can never block the child.
// argv points into line, which outlives the exec. The child exits with 127 if exec fails.
TProcessResult RunProgramBytes(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds deadline) {
    TTempDir dir;
    const std::string out = dir.File("out");
    const std::string err = dir.File("err");
    std::vector<std::string> line = {program};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : line)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, STDIN_FILENO);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TProcessResult result;
    // A process descriptor turns readable when the child ends: no polling of waitpid.
    const TFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    pollfd wait{ended.Get(), POLLIN, 0};
    result.Finished = ::poll(&wait, 1, static_cast<int>(deadline.count())) == 1;
    if (!result.Finished)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = ReadText(out);
    result.Err = ReadText(err);
    return result;
}

// The unit writes its log to a file and prints its port as the first line of standard output.
// Startup and that line share a single 10-second deadline, and the constructor throws if no port
// is named.
TUnitProcess::TUnitProcess(const std::vector<std::string>& options, const std::string& release) {
    FDir = std::make_unique<TTempDir>();
    FFlashOut = FDir->File("flash.bin");
    FLog = FDir->File("unit.log");
    std::vector<std::string> args = options;
    if (!release.empty())
        args.insert(args.end(), {"--release", release});
    args.insert(args.end(), {"--flash-out", FFlashOut});
    FProcess = std::make_unique<QProcess>();
    // A file, not a pipe: the unit logs every exchange and must never wait for a reader.
    FProcess->setStandardErrorFile(QString::fromStdString(FLog));
    FProcess->start(QString::fromStdString(DV_UNITSIM_PATH), ToArguments(args));
    const TDeadline started = TDeadline::In(std::chrono::seconds(10));
    if (!FProcess->waitForStarted(started.RemainingMs()))
        throw std::runtime_error("the simulated unit did not start: " + Log());
    // Waits until a whole line is buffered, so a port name is never cut short.
    while (!FProcess->canReadLine() && !started.Expired() &&
           FProcess->waitForReadyRead(started.RemainingMs())) {
    }
    FPort = FProcess->readLine().trimmed().toStdString();
    if (FPort.empty())
        throw std::runtime_error("the simulated unit named no port: " + Log());
}

// If the unit is still running, it is terminated, then killed if it has not ended after 5 s.
TUnitProcess::~TUnitProcess() {
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000))
            FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

// The flash file is read only after the unit has ended. The call throws if the unit is still
// running after 10 s.
std::vector<std::uint8_t> TUnitProcess::StopAndReadFlash() {
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000))
        throw std::runtime_error("the simulated unit did not stop");
    return ReadWholeFile(FFlashOut, PackageLayout::ImageSlotSize * 4);
}

std::string TUnitProcess::Log() {
    return ReadText(FLog);
}

// A regular file polls readable at once, so the log is read again at most every 20 ms until the
// text appears or the deadline passes.
bool TUnitProcess::WaitForLog(const std::string& text, std::chrono::milliseconds deadline) {
    const TDeadline end = TDeadline::In(deadline);
    while (!Contains(Log(), text)) {
        if (end.Expired())
            return false;
        // A file turns readable at once: it is looked at again shortly.
        ::poll(nullptr, 0, std::min(end.RemainingMs(), 20));
    }
    return true;
}

// The first check asks for the exclusive flag directly. The second check must then be able to open
// the port through TComPort without an exception.
void ExpectPortReleased(const std::string& port) {
    // The program runs as root here, and root ignores the exclusive flag when it opens a
    // port, so the flag itself is asked for.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << port;
    int exclusive = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << port << " is still held exclusively";
    ::close(fd);

    TComPort reopened;
    reopened.SetPort(port);
    EXPECT_NO_THROW(reopened.Open()) << port;
    reopened.Close();
}

// The stored block must pass validation. The image bytes are then copied out of it, up to the
// length it records.
std::vector<std::uint8_t> PackageImage(const std::string& packagePath) {
    const std::vector<std::uint8_t> block = ReadPackageBlockFromFile(packagePath);
    const TExeProgrammingInfo info(ValidateStoredData(block.data()));
    return {info.ImageData(), info.ImageData() + info.ImageLength()};
}

// Models erased flash: for a 128-byte image and a length of 0x3E000, bytes 128 to 0x3DFFF are
// 0xFF.
std::vector<std::uint8_t> FlashWithImage(const std::vector<std::uint8_t>& image,
                                         std::size_t flashLength) {
    std::vector<std::uint8_t> flash(flashLength, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    return flash;
}

TTempDir::TTempDir() {
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new directory's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "dv-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory");
    FPath = pattern;
}

TTempDir::~TTempDir() {
    // Errors are ignored, so a failed removal never throws from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The newline is dropped from each line. A trailing newline adds no empty line, but a blank line
// inside the text does.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Returns lowercase hex, as QByteArray::toHex writes it.
std::string ImageSha256Hex(const std::vector<std::uint8_t>& bytes) {
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}
