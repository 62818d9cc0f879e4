#pragma once
// Firmware files as real toolchains write them, made by the tests themselves: a small program
// for the unit's family (gcc-h8300-hms, binutils-h8300-hms) and ELF files from the host's
// compilers and linkers. A test skips when a tool is missing (scripts/bootstrap installs them).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

struct TToolRun {
    bool Ok = false;
    std::string Output; // stdout and stderr, for the failure message
};

// Runs the program in the folder; Ok when it exits 0 within a minute.
TToolRun RunTool(const QString& program, const QStringList& args, const QString& folder);

// The programs of the list that are not on PATH, joined by spaces; empty when all are there.
std::string MissingTools(const QStringList& programs);

std::vector<std::uint8_t> ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const std::string& bytes);

// The unit's program: a reset vector at 0x0000 (in the loader's own area), code and constant
// data from 0x0100, an initialised variable (0x1234) run from RAM at 0xF780 but stored in flash
// right after the code, and zeroed data (.bss) in RAM. Links prog.coff in the folder.
inline constexpr std::uint32_t H8CodeAddress = 0x0100;
inline constexpr std::uint32_t H8DataRunAddress = 0xF780;
TToolRun BuildH8Program(const QString& folder);
