#pragma once
// Runs daltoven-flash-cli and daltoven-unitsim as separate processes, as a script or a
// production line would.

#include "platform/fd.h"

#include <QProcess>

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TProcessResult {
    int ExitCode = -1;
    bool Finished = false; // false: it was still running at the deadline and was killed
    std::string Out;
    std::string Err;
};

std::string CliPath();
std::string SamplePackagePath();

// A directory of its own, removed with everything in it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// A simulated unit in its own process, serving until the object goes.
class TUnitProcess {
public:
    // Extra options for daltoven-unitsim; --release and --flash-out are added by default.
    explicit TUnitProcess(const std::vector<std::string>& options = {},
                          const std::string& release = SamplePackagePath());
    ~TUnitProcess();

    const std::string& Port() const { return FPort; }
    // Ends the unit (which writes its flash file) and returns its flash.
    std::vector<std::uint8_t> StopAndReadFlash();
    // Everything the unit has logged so far.
    std::string Log();
    // Waits until the unit has logged the text: it logs what it heard after the program may
    // have ended already.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds deadline);

private:
    std::unique_ptr<TTempDir> FDir;
    std::unique_ptr<QProcess> FProcess;
    std::string FFlashOut;
    std::string FPort;
    std::string FLog;
};

// Starts the program with the arguments; the child's stdin is /dev/null unless setup puts
// something else there.
std::unique_ptr<QProcess> StartProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::function<void()> childSetup = {});
// Waits for the end (killing it at the deadline) and collects what it wrote.
TProcessResult Finish(QProcess& process, std::chrono::milliseconds deadline);
// Waits until the standard error collected so far contains the text; what was read is added
// to err.
bool WaitForError(QProcess& process, std::string& err, const std::string& text,
                  std::chrono::milliseconds deadline);

// The program with its standard input, output and error on pipes of the test's own, so that
// the test can close the reading end of either as a reader that went away does.
class TCliProcess {
public:
    explicit TCliProcess(const std::vector<std::string>& args);
    ~TCliProcess();
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    // Waits until standard error has shown the text so many times.
    bool WaitFor(const std::string& text, int times = 1);
    void Type(const std::string& text);
    void Signal(int signal);
    void Interrupt() { Signal(SIGINT); }
    pid_t Pid() const;
    // Its child processes (a station's workers).
    std::vector<pid_t> Children() const;
    // Closes the reading end of standard output or error, as a reader that went away does.
    void CloseOutput();
    void CloseError();
    TProcessResult Finish();

private:
    int Count(const std::string& text) const;
    // Reads what has come on the open pipes, waiting until the deadline for more; false
    // when both have ended.
    bool ReadSome(int timeoutMs);

    TFd FInput;
    TFd FOutput;
    TFd FError;
    std::unique_ptr<QProcess> FProcess;
    std::string FOut;
    std::string FErr;
};

// Runs the program with the arguments as the bytes they are (QProcess would pass them
// through QString); standard input is /dev/null.
TProcessResult RunCliBytes(const std::vector<std::string>& args,
                           std::chrono::milliseconds deadline = std::chrono::seconds(60));
// The same for any program.
TProcessResult RunProgramBytes(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds deadline = std::chrono::seconds(60));

TProcessResult RunCli(const std::vector<std::string>& args,
                      std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The serial port is free again: no one holds it exclusively, and the program's own port
// opens it.
void ExpectPortReleased(const std::string& port);

// The stored image of a package file.
std::vector<std::uint8_t> PackageImage(const std::string& packagePath);
// The flash as the unit must hold it after programming the image: the image at the start,
// the rest erased.
std::vector<std::uint8_t> FlashWithImage(const std::vector<std::uint8_t>& image,
                                         std::size_t flashLength);

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The whole file as text; empty when it cannot be read.
std::string ReadText(const std::string& path);
// The text's lines, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

// The SHA-256 of the bytes in lowercase hex, as the records name an image.
std::string ImageSha256Hex(const std::vector<std::uint8_t>& bytes);

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
