#include "tests/support/toolchain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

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

std::string MissingTools(const QStringList& programs) {
    std::string missing;
    for (const QString& program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty())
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
