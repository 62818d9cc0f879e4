#include "tests/support/toolchain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#ifdef _WIN32
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <windows.h>

#include <string>

namespace {

// Under Wine the toolchains are the Linux side's: DV_TEST_TOOL_PATH names their folders as
// Windows paths (Z:/usr/bin;Z:/bin).
QString FindTool(const QString& program) {
    const QString path = QProcessEnvironment::systemEnvironment().value("DV_TEST_TOOL_PATH");
    for (const QString& folder : path.split(';', Qt::SkipEmptyParts)) {
        const QFileInfo tool(QDir(folder).filePath(program));
        if (tool.isFile())
            return tool.filePath();
    }
    return {};
}

// The Linux path of a Windows one (Wine's own call); empty where there is none.
QString UnixPath(const QString& path) {
    using TToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<TToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return {};
    char* unix = toUnix(QDir::toNativeSeparators(path).toStdWString().c_str());
    if (unix == nullptr)
        return {};
    const QString result = QString::fromLocal8Bit(unix);
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return result;
}

} // namespace

// Wine runs a Linux program when it is named whole as the file to start, but hands back no
// process to wait for and starts it in a folder of its own. So the Linux shell runs the tool:
// it goes to the test's folder, gives the tool its own name and a Linux PATH (gcc finds its
// passes from where it was found), and leaves the output and the exit status in files there.
// Wine passes a double quote inside an argument on as it is, so the script has none: the
// tests' file names and arguments hold no blanks.
TToolRun RunTool(const QString& program, const QStringList& args, const QString& folder) {
    TToolRun run;
    const QString shell = FindTool("sh");
    const QString unixFolder = UnixPath(folder);
    if (FindTool(program).isEmpty() || shell.isEmpty() || unixFolder.isEmpty()) {
        run.Output = program.toStdString() + " is not a Linux tool Wine can reach";
        return run;
    }
    const QDir dir(folder);
    QFile::remove(dir.filePath(".tool-exit"));
    QProcess process;
    auto name = std::make_shared<std::wstring>(QDir::toNativeSeparators(shell).toStdWString());
    process.setCreateProcessArgumentsModifier([name](QProcess::CreateProcessArguments* a) {
        a->applicationName = name->c_str();
    });
    process.setProgram(shell);
    process.setArguments(QStringList{"-c",
                                     "cd $1 && shift && PATH=/usr/local/bin:/usr/bin:/bin $@ "
                                     ">.tool-output 2>&1; echo $? >.tool-exit.new && "
                                     "mv .tool-exit.new .tool-exit",
                                     "sh", unixFolder, program} +
                         args);
    if (!process.startDetached()) {
        run.Output = program.toStdString() + " did not start: " + process.errorString().toStdString();
        return run;
    }
    const QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(dir.filePath(".tool-exit")) && !deadline.hasExpired())
        QThread::msleep(20);
    const std::vector<std::uint8_t> exit = ReadFileBytes(dir.filePath(".tool-exit"));
    const std::vector<std::uint8_t> output = ReadFileBytes(dir.filePath(".tool-output"));
    QFile::remove(dir.filePath(".tool-exit"));
    QFile::remove(dir.filePath(".tool-output"));
    run.Output.assign(output.begin(), output.end());
    if (exit.empty()) {
        run.Output = program.toStdString() + " did not finish within a minute: " + run.Output;
        return run;
    }
    run.Ok = std::string(exit.begin(), exit.end()) == "0\n";
    if (!run.Ok)
        run.Output = program.toStdString() + " " + args.join(' ').toStdString() + ": " + run.Output;
    return run;
}
#else
namespace {

QString FindTool(const QString& program) {
    return QStandardPaths::findExecutable(program);
}

} // namespace

TToolRun RunTool(const QString& program, const QStringList& args, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    TToolRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.Output =
            program.toStdString() + " did not finish: " + process.errorString().toStdString();
        return run;
    }
    run.Output = process.readAll().toStdString();
    run.Ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!run.Ok)
        run.Output = program.toStdString() + " " + args.join(' ').toStdString() + ": " + run.Output;
    return run;
}

#endif

std::string MissingTools(const QStringList& programs) {
    std::string missing;
    for (const QString& program : programs)
        if (FindTool(program).isEmpty())
            missing += (missing.empty() ? "" : " ") + program.toStdString();
    return missing;
}

std::vector<std::uint8_t> ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

void WriteFileBytes(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

TToolRun BuildH8Program(const QString& folder) {
    const QDir dir(folder);
    WriteFileBytes(dir.filePath("prog.c"), R"(int counter = 0x1234;
const char banner[] = "Daltoven test firmware";
int scratch[8];
int main(void) { for (;;) { counter++; scratch[counter & 7] = banner[counter & 15]; } }
)");
    WriteFileBytes(dir.filePath("unit.ld"), R"(MEMORY {
  vectors (rx) : ORIGIN = 0x0000, LENGTH = 0x0100
  rom (rx)     : ORIGIN = 0x0100, LENGTH = 0x7F00
  ram (rw)     : ORIGIN = 0xF780, LENGTH = 0x0800
}
SECTIONS {
  .vectors : { SHORT(0x0100) } > vectors
  .text : { *(.text) *(.rodata) _etext = .; } > rom
  .data : AT (_etext) { *(.data) } > ram
  .bss : { *(.bss) *(COMMON) } > ram
}
)");
    TToolRun run =
        RunTool("h8300-hms-gcc", {"-O2", "-nostdlib", "-c", "prog.c", "-o", "prog.o"}, folder);
    if (run.Ok)
        run = RunTool("h8300-hms-ld", {"-T", "unit.ld", "prog.o", "-o", "prog.coff"}, folder);
    return run;
}
