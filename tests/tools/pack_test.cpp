// daltoven-pack driven as a process, the way a release is made: build a package from a
// manifest, show it, stamp it into a small program that links the package library, and check
// what that program's own start-up reads back.

#include "package/block.h"
#include "platform/cmdline.h"
#include "package/layout.h"
#include "package/storeexe.h"

#include "tests/support/package_block.h"
#include "tests/support/smalltmpfs.h"
#include "tests/support/toolchain.h"
#include "tools/pack/manifest.h"
#include "tools/pack/package_contents.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

namespace L = PackageLayout;

// Outcome of one child process. ExitCode stays -1 when the child crashed, was killed or never
// finished, so a test expecting 0, 1 or 2 fails then; Out and Err hold everything it wrote to
// standard output and standard error.
struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Waits for the process to end (killing it after a minute) and collects what it wrote.
TRun Finish(QProcess& process) {
    TRun run;
    // A child that has already stopped skips the wait. Otherwise the limit is 60000 ms; on a
    // timeout the child is killed and reaped, and the run comes back with ExitCode -1 and Err "did
    // not finish", so a hung tool fails its test instead of blocking the suite.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.Err = "did not finish";
        return run;
    }
    // A crash gives CrashExit, whose exitCode carries no meaning, so it is mapped to the same -1
    // as a timeout.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = process.readAllStandardOutput().toStdString();
    run.Err = process.readAllStandardError().toStdString();
    return run;
}

// The arguments go to the child as a list with no shell in between, so paths holding spaces or '='
// reach the tool unchanged.
TRun RunProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    return Finish(process);
}

// DV_PACK_EXE is the path of the tool under test, given to this file at build time.
TRun Pack(const QStringList& args) {
    return RunProgram(DV_PACK_EXE, args);
}

// Returns the vector form that the checks below compare with AssemblePackage's result and patch by
// offset.
std::vector<std::uint8_t> ReadBytes(const QString& path) {
    return ReadFileBytes(path);
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT_TRUE inside a void helper returns from the helper only. The failure is recorded, but
    // the calling test goes on and then trips over the missing file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Same write for the byte vectors that package blocks are handled as.
void WriteBytes(const QString& path, const std::vector<std::uint8_t>& bytes) {
    WriteBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size())));
}

// Lowercase hex digits, the form the probe prints its image in, so Hex(image) can be compared with
// its "image" value directly.
std::string Hex(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

// Every file of a folder, hidden ones too, with its bytes: a refused command must leave this
// exactly as it was (no output, no temporary file, no changed input).
std::map<QString, QByteArray> Snapshot(const QDir& dir) {
    std::map<QString, QByteArray> files;
    // Hidden and System are included so that a leftover dot-named temporary or a stray special
    // file counts as a change. Only entries of this folder are listed, not of its subfolders,
    // which is why the FIFO and the sparse file live in "special".
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        // The open is not checked: a file that cannot be read shows as empty bytes, the same way
        // before and after.
        file.open(QIODevice::ReadOnly);
        files[name] = file.readAll();
    }
    return files;
}

// Splits show's text form into rows. The first 18 columns hold the label padded with spaces, the
// rest is the value; "Verdict" plus 11 spaces, for example, gives the key "Verdict".
std::map<std::string, std::string> ParseShow(const std::string& text) {
    std::map<std::string, std::string> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // Lines of 18 characters or fewer, which have no value, are skipped, and so are lines
        // starting with two spaces (the "  | " instruction lines). A repeated label such as
        // Warning keeps only its last value.
        if (line.size() > 18 && line.compare(0, 2, "  ") != 0)
            rows[line.substr(0, line.find_last_not_of(' ', 17) + 1)] = line.substr(18);
        at = end + 1;
    }
    return rows;
}

// Reads the probe's key=value lines, split at the first '='. When lines is given, each "line="
// entry is appended to it in order and not added to the map; lines without '=' are ignored.
std::map<std::string, std::string> ParseProbe(const std::string& text,
                                              std::vector<std::string>* lines = nullptr) {
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < text.size()) {
        // For a last line with no newline, end is npos, and substr then takes the rest of the
        // text; the break below stops the loop.
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (line.compare(0, 5, "line=") == 0 && lines)
            lines->push_back(line.substr(5));
        else if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return values;
}

// Fixture owning a fresh temporary folder with a raw image, an icon, two pictures and an
// instruction file. fields holds the manifest as "section/name" pairs, which tests change before
// calling WriteManifest or BuildPackage.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // 384 bytes, three 128-byte blocks, the length show reports. Because 13 is odd, i*13+5
        // takes each byte value once in any 256 consecutive bytes, so a shifted or truncated copy
        // of the image would not match.
        image = QByteArray(3 * 128, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 13 + 5);
        WriteBytes(Path("image.bin"), image);
        WriteBytes(Path("logo.ico"), EncodeTestImage("ICO", 32, 32));
        WriteBytes(Path("cabling.jpg"), EncodeTestImage("JPG", 40, 30));
        WriteBytes(Path("cabling.bmp"), EncodeTestImage("BMP", 20, 10));
        // Mixed \n and \r\n endings; show and the probe still report exactly three lines, and
        // extract writes all of them back with \r\n.
        WriteBytes(Path("steps.txt"), QByteArray("First step\nSecond step\r\nThird, last\n"));
        // flash/start 0x2000 with length 0x3E000 makes the region 0x2000-0x3FFFF that the refusal
        // messages quote. The %XX escapes in the connect strings are stored and shown as written.
        fields = {
            {"release/title", "Test Release 7"}, {"release/model", "DV-TEST"},
            {"flash/start", "0x2000"},           {"flash/length", "0x3E000"},
            {"flash/block_size", "1024"},        {"flash/check_seed", "0xBEEF"},
            {"flash/verification", "2"},         {"serial/connect", "19200 7E2"},
            {"serial/program", "115200 8M1.5"},  {"connect/boot", "BOOT%0D"},
            {"connect/user", "%02GO%03"},        {"connect/response", "OK%25"},
            {"files/image", "image.bin"},        {"files/icon", "logo.ico"},
            {"files/picture", "cabling.jpg"},    {"files/instructions", "steps.txt"},
        };
    }

    // Absolute path inside the test folder; the expected error texts are built from it too.
    QString Path(const QString& name) const { return dir.filePath(name); }

    // The manifest from the fields; an empty value leaves the field out.
    QString WriteManifest(const QString& name = "release.ini") {
        // std::map keeps both sections and keys sorted, so the manifest's order is alphabetical
        // whatever order fields was filled in. A key with no '/' would give npos+1 == 0 and become
        // both the section and the field name.
        std::map<std::string, std::vector<std::string>> sections;
        for (const auto& [key, value] : fields) {
            if (value.empty())
                continue;
            const std::size_t slash = key.find('/');
            sections[key.substr(0, slash)].push_back(key.substr(slash + 1) + " = " + value);
        }
        QByteArray text;
        for (const auto& [section, lines] : sections) {
            text += QByteArray::fromStdString("[" + section + "]\n");
            for (const std::string& line : lines)
                text += QByteArray::fromStdString(line + "\n");
        }
        WriteBytes(Path(name), text);
        return Path(name);
    }

    QString BuildPackage(const QString& name = "out.pkg") {
        // EXPECT rather than ASSERT, because a fatal assertion cannot return a value. The path is
        // returned even when the build failed, and the caller's next read then fails.
        const TRun run = Pack({"build", WriteManifest(), "-o", Path(name)});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        return Path(name);
    }

    // A copy of the probe program in the test folder, with the given mode.
    QString CopyProbe(const QString& name, mode_t mode = 0755) {
        const QString path = Path(name);
        // QFile::copy does not overwrite an existing file, so the old copy is removed first. This
        // lets a test call CopyProbe with the same name again, as the loop in
        // ShowGivesTheVerdictOfTheProgramsStartUp does.
        QFile::remove(path);
        // The chmod after the copy is not checked; StampedProgramReadsEveryFieldBack passes 0750
        // to see that stamp keeps the program's mode.
        EXPECT_TRUE(QFile::copy(DV_PROBE_EXE, path));
        ::chmod(path.toLocal8Bit().constData(), mode);
        return path;
    }

    // Removed with everything in it when the fixture is destroyed, so each test starts with an
    // empty folder.
    QTemporaryDir dir;
    QByteArray image;
    std::map<std::string, std::string> fields;
};

TEST_F(PackTest, BuildThenShowReproducesEveryField) {
    const QString package = BuildPackage();
    const TRun run = Pack({"show", package});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const auto rows = ParseShow(run.Out);
    const std::map<std::string, std::string> expected = {
        {"Structure version", "2"},
        {"Title", "Test Release 7"},
        {"Model", "DV-TEST"},
        {"Flash start", "0x00002000"},
        {"Flash length", "0x0003E000"},
        {"Block size", "0x00000400"},
        {"Check seed", "0xBEEF"},
        {"Verification", "2"},
        {"Connect serial", "19200 7E2"},
        {"Program serial", "115200 8M1.5"},
        {"Boot connect", "BOOT%0D"},
        {"User connect", "%02GO%03"},
        {"Connect response", "OK%25"},
        {"Reset sequence", "none"},
        {"Image length", "384 bytes"},
        {"Instructions", "3 lines"},
        {"Verdict", "valid"},
    };
    // A missing row is compared as "(missing)" instead of calling at(), so it fails with a
    // readable message instead of an exception.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(rows.count(name) ? rows.at(name) : "(missing)", value) << name;
    // The picture and icon rows hold more than one value, so only the type and the size are
    // matched.
    EXPECT_THAT(rows.at("Picture"), HasSubstr("JPEG (type 1)"));
    EXPECT_THAT(rows.at("Picture"), HasSubstr("40x30"));
    EXPECT_THAT(rows.at("Icon"), HasSubstr("32x32"));
    // Instruction lines are printed indented as "  | text", the form ParseShow skips, so they are
    // checked on the raw output.
    EXPECT_THAT(run.Out, HasSubstr("  | First step\n  | Second step\n  | Third, last\n"));
}

TEST_F(PackTest, LeftOutFieldsTakeTheDefaultsOfANewTarget) {
    // Each blank value makes WriteManifest leave the field out. Only flash start, flash length and
    // the image stay, and the refusal cases show that flash length at least is required.
    for (const char* key :
         {"release/title", "release/model", "flash/block_size", "flash/check_seed",
          "flash/verification", "serial/connect", "serial/program", "connect/boot", "connect/user",
          "connect/response", "files/icon", "files/picture", "files/instructions"})
        fields[key] = "";
    const TRun run = Pack({"show", BuildPackage()});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const auto rows = ParseShow(run.Out);
    EXPECT_EQ(rows.at("Connect serial"), "9600 8N1");
    EXPECT_EQ(rows.at("Program serial"), "9600 8N1");
    EXPECT_EQ(rows.at("Boot connect"), "TeMoKPaZ");
    EXPECT_EQ(rows.at("User connect"), "%02QD7315%03");
    EXPECT_EQ(rows.at("Connect response"), "TeMoKPaZ");
    EXPECT_EQ(rows.at("Icon"), "none");
    EXPECT_EQ(rows.at("Instructions"), "0 lines");
}

TEST_F(PackTest, StampedProgramReadsEveryFieldBack) {
    // A bitmap instead of the JPEG, so picture_type below is 0 rather than the 1 show reports for
    // a JPEG.
    fields["files/picture"] = "cabling.bmp";
    const QString release = Path("release");
    // The program copy gets mode 0750, which the release must carry over.
    const TRun stamp = Pack({"stamp", CopyProbe("probe", 0750), BuildPackage(), "-o", release});
    ASSERT_EQ(stamp.ExitCode, 0) << stamp.Err;

    struct stat info {};
    ASSERT_EQ(::stat(release.toLocal8Bit().constData(), &info), 0);
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, so an extra bit
    // would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    // The stamped program run with no arguments prints what its own start-up read from the
    // embedded block.
    const TRun probe = RunProgram(release, {});
    ASSERT_EQ(probe.ExitCode, 0) << probe.Out << probe.Err;
    std::vector<std::string> lines;
    const auto values = ParseProbe(probe.Out, &lines);
    // The probe prints numbers in decimal: 0x2000 is 8192, 0x3E000 is 253952, 0xBEEF is 48879.
    const std::map<std::string, std::string> expected = {
        {"title", "Test Release 7"},
        {"model", "DV-TEST"},
        {"flash_start", "8192"},
        {"flash_length", "253952"},
        {"block_size", "1024"},
        {"check_seed", "48879"},
        {"verification", "2"},
        // 19200 7E2 is 9, 2, 2, 2; 115200 8M1.5 is 13, 3, 1, 3 (u32 each, little-endian).
        {"com_connect", "09000000020000000200000002000000"},
        {"com_program", "0d000000030000000100000003000000"},
        {"boot", "BOOT%0D"},
        {"user", "%02GO%03"},
        {"response", "OK%25"},
        {"image", Hex(image)},
        {"picture_type", "0"},
        {"icon", "32x32 "},
        {"picture", "20x10"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(values.count(name) ? values.at(name) : "(missing)", value) << name;
    EXPECT_EQ(lines, (std::vector<std::string>{"First step", "Second step", "Third, last"}));
}

TEST_F(PackTest, FreshProgramIsATemplateThatShowRefuses) {
    // An unstamped probe's start-up refuses its block: exit code 1, and the reason printed as an
    // error= line.
    const TRun probe = RunProgram(DV_PROBE_EXE, {});
    EXPECT_EQ(probe.ExitCode, 1);
    EXPECT_THAT(probe.Out, HasSubstr("error=Stored data is not valid"));
    const TRun show = Pack({"show", DV_PROBE_EXE});
    EXPECT_EQ(show.ExitCode, 1);
    EXPECT_THAT(show.Out, HasSubstr("Verdict           Stored data is not valid"));
}

TEST_F(PackTest, ReleaseStampedAgainCarriesTheSecondPackage) {
    const QString first = BuildPackage("first.pkg");
    fields["release/title"] = "Second Release";
    fields["flash/check_seed"] = "0x1234";
    const QString second = BuildPackage("second.pkg");

    // The first release becomes the program of the second stamp, so stamping must replace the
    // block already in it rather than refuse a second one.
    ASSERT_EQ(Pack({"stamp", CopyProbe("probe"), first, "-o", Path("release1")}).ExitCode, 0);
    const TRun again = Pack({"stamp", Path("release1"), second, "-o", Path("release2")});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;

    const auto values = ParseProbe(RunProgram(Path("release2"), {}).Out);
    EXPECT_EQ(values.at("title"), "Second Release");
    // 0x1234 is 4660, the second package's seed, not the first's 0xBEEF.
    EXPECT_EQ(values.at("check_seed"), "4660");
    // A release program serves as the package of another stamp too.
    ASSERT_EQ(
        Pack({"stamp", CopyProbe("probe2"), Path("release2"), "-o", Path("release3")}).ExitCode, 0);
    EXPECT_EQ(ParseProbe(RunProgram(Path("release3"), {}).Out).at("title"), "Second Release");
}

TEST_F(PackTest, BuildRefusalsNameTheFileAndTheFieldAndLeaveNothingBehind) {
    // 128 bytes more than the image slot. Placed at 0x2000, its expected overflow range
    // 0x40000-0x4207F means the slot is 0x40000 bytes long.
    WriteBytes(Path("big.bin"), QByteArray(L::ImageSlotSize + 128, 'i'));
    WriteBytes(Path("bad.mot"), QByteArray("S0030000FC\nS1052000AB01AD\nS9030000FC\n"));
    WriteBytes(Path("outside.mot"), QByteArray("S1050100AB014D\nS9030000FC\n"));
    WriteBytes(Path("records.mot"), QByteArray("S1052000AB012E\nS9030000FC\n"));
    WriteBytes(Path("empty.bin"), QByteArray());
    WriteBytes(Path("big.ico"), EncodeTestImage("ICO", 64, 64));
    WriteBytes(Path("big.bmp"), EncodeTestImage("BMP", 256, 256));
    WriteBytes(Path("cabling.png"), EncodeTestImage("PNG"));
    WriteBytes(Path("broken.jpg"), QByteArray("\xFF\xD8 not really a JPEG"));
    // A line far longer than the others plus 30 empty lines; the refusal names the 2048-byte slot.
    WriteBytes(Path("long.txt"), QByteArray(2000, 'x') + QByteArray(30, '\n'));
    // Kept out of the snapshots below, which read every file: no writer ever opens the FIFO, and
    // the sparse file has 4 GB.
    ASSERT_TRUE(QDir().mkdir(Path("special")));
    // The FIFO makes the tool refuse by file type. Reading it would wait for a writer, which is
    // why Snapshot never sees it.
    ASSERT_EQ(::mkfifo(Path("special/image.fifo").toLocal8Bit().constData(), 0600), 0);
    WriteBytes(Path("special/huge.bin"), QByteArray());
    // qint64{4} << 30 is 4294967296 bytes, the size both "huge" messages quote, made sparse by
    // resize so that no disk space is used.
    ASSERT_TRUE(QFile::resize(Path("special/huge.bin"), qint64{4} << 30));
    struct Case {
        const char* key;
        std::string value;
        const char* where; // the file named in the message
        const char* field;
        const char* reason;
    };
    // Worked numbers: with length 256 the region is 0x2000-0x20FF and the 384-byte image ends at
    // 0x217F. 0xFFFFF000 plus 0x3E000 passes 2^32 and is blamed on the length. Reset positions
    // count from 1: "D2" starts at character 12 of "D0|R1|W0.1|D2". 43 + 1 + 90 is 134 bytes.
    const Case cases[] = {
        {"release/title", std::string(41, 't'), "release.ini", "[release] title", "41 bytes"},
        {"release/model", std::string(41, 'm'), "release.ini", "[release] model", "41 bytes"},
        {"release/title", "A, B", "release.ini", "[release] title", "double quotes"},
        {"connect/boot", std::string(41, 'b'), "release.ini", "[connect] boot", "41 bytes"},
        {"connect/user", "%02QD%G1", "release.ini", "[connect] user",
         "Can't convert non-hex character: G"},
        {"connect/response", "OK%4", "release.ini", "[connect] response",
         "String too short to convert"},
        {"serial/connect", "9600 8X1", "release.ini", "[serial] connect", "not a serial setting"},
        {"serial/program", "7,3,0,5", "release.ini", "[serial] program", "parity index 5"},
        {"flash/start", "12k", "release.ini", "[flash] start", "not a number"},
        {"flash/length", "", "release.ini", "[flash] length", "missing"},
        {"flash/check_seed", "0x10000", "release.ini", "[flash] check_seed", "larger than"},
        {"flash/start", "0xFFFFF000", "release.ini", "[flash] length", "address space"},
        {"flash/colour", "blue", "release.ini", "[flash] colour", "unknown field"},
        {"files/image", "missing.bin", "missing.bin", "[files] image", "No such file or directory"},
        {"files/image", "big.bin", "big.bin", "[files] image",
         "0x00040000-0x0004207F lies outside the flash region 0x00002000-0x0003FFFF"},
        {"files/image", "empty.bin", "empty.bin", "[files] image", "no data"},
        {"flash/length", "256", "image.bin", "[files] image",
         "0x00002100-0x0000217F lies outside the flash region 0x00002000-0x000020FF"},
        {"files/image", "bad.mot", "bad.mot:2", "[files] image",
         "bad checksum 0xAD, the record's bytes give 0x2E"},
        {"files/image", "outside.mot", "outside.mot:1", "[files] image",
         "0x00000100-0x00000101 lies outside the flash region"},
        {"files/image_format", "hex", "release.ini", "[files] image_format",
         "elf, coff, srec, ihex or binary"},
        {"files/image_address", "0x3000", "records.mot", "[files] image", "for a raw binary only"},
        {"files/fill", "0x100", "release.ini", "[files] fill", "larger than 255"},
        {"files/outside", "keep", "release.ini", "[files] outside", "drop or refuse"},
        {"files/icon", "big.ico", "big.ico", "[files] icon", "5120-byte slot"},
        {"files/icon", "cabling.bmp", "cabling.bmp", "[files] icon", "not a Windows icon"},
        {"files/picture", "big.bmp", "big.bmp", "[files] picture", "131072-byte slot"},
        {"files/picture", "cabling.png", "cabling.png", "[files] picture",
         "neither a Windows bitmap nor a JPEG"},
        {"files/picture", "broken.jpg", "broken.jpg", "[files] picture", "cannot be read"},
        {"files/instructions", "long.txt", "long.txt", "[files] instructions", "2048"},
        {"files/image", "special/image.fifo", "special/image.fifo", "[files] image",
         "not a regular file (a FIFO)"},
        {"files/image", "special/huge.bin", "special/huge.bin", "[files] image",
         "4294967296 bytes, more than any firmware file"},
        {"files/instructions", "special/huge.bin", "special/huge.bin", "[files] instructions",
         "4294967296 bytes, more than the 2048-byte slot"},
        {"boot/reset", "D0|R1|W0.1|D2", "release.ini", "[boot] reset",
         "step \"D2\" at position 12: unknown step"},
        {"boot/reset", "D0||R1", "release.ini", "[boot] reset", "at position 4: empty step"},
        {"boot/reset", "W20", "release.ini", "[boot] reset", "at most 10 seconds"},
        {"boot/reset", std::string(43, 'D') + "|" + std::string(90, 'R'), "release.ini",
         "[boot] reset", "134 bytes, more than the 128"},
    };
    // One build per case, each refused with exit code 1 and a message naming the file, the field
    // and the reason.
    for (const Case& c : cases) {
        // Calling SetUp again rewrites the input files and restores every default field, so a
        // value set by one case does not carry into the next.
        SetUp();
        fields[c.key] = c.value;
        // image_address is refused only for a non-raw image, so this case switches the image to
        // the S-record file.
        if (std::string(c.key) == "files/image_address")
            fields["files/image"] = "records.mot";
        const QString manifest = WriteManifest();
        // Taken after the manifest is written, so only what the refused build itself does to the
        // folder is compared.
        const auto before = Snapshot(QDir(dir.path()));
        const TRun run = Pack({"build", manifest, "-o", Path("out.pkg")});
        // Long values such as the 134-byte reset sequence are cut to 50 characters in the failure
        // label.
        const std::string label = std::string(c.key) + " = " + c.value.substr(0, 50);
        EXPECT_EQ(run.ExitCode, 1) << label;
        // c.where may carry a ":line" suffix, as in "bad.mot:2", which Path keeps, so the message
        // must name the full path followed by the line.
        EXPECT_THAT(run.Err, HasSubstr(Path(c.where).toStdString())) << label;
        EXPECT_THAT(run.Err, HasSubstr(c.field)) << label;
        EXPECT_THAT(run.Err, HasSubstr(c.reason)) << label;
        EXPECT_EQ(Snapshot(QDir(dir.path())), before) << label;
    }
}

// S-records as a toolchain writes them for the region 0x2000..: a vector table in the loader's
// area below it (dropped), code at flash start, constants after a gap.
const char* const KRecords = "S00F000064616C746F76656E2E6D6F7415\n"
                             "S107000020002000B8\n"
                             "S107200001020304CE\n"
                             "S1072004FFFF0506CB\n"
                             "S1052100AABB74\n"
                             "S9030000FC\n";

// 0x2000-0x2101 spans 258 bytes, which rounds up to three 128-byte blocks, 384 bytes. Of those, 10
// come from records and 374 are filled, and the 4 bytes below 0x2000 are dropped because
// files/outside is drop.
TEST_F(PackTest, BuildFromSRecordsSaysWhatItMadeAndShowMapsIt) {
    WriteBytes(Path("app.mot"), QByteArray(KRecords));
    fields["files/image"] = "app.mot";
    fields["files/outside"] = "drop";
    const TRun build = Pack({"build", WriteManifest(), "-o", Path("out.pkg")});
    ASSERT_EQ(build.ExitCode, 0) << build.Err;
    EXPECT_EQ(build.Out,
              Path("out.pkg").toStdString() +
                  ": package built (384-byte image)\n"
                  "  source format: Motorola S-records\n"
                  "  written: 0x00002000-0x00002007 (8 bytes), 0x00002100-0x00002101 (2 bytes)\n"
                  "  bytes: 10 written, 374 filled, 384 in the image\n"
                  "  dropped outside the flash region: 0x00000000-0x00000003 (4 bytes)\n");

    // The expected image: the default fill 0xFF, the code's 8 bytes at offset 0, and the two
    // constants at offset 0x100 (address 0x2100).
    QByteArray image(384, '\xFF');
    const char code[] = "\x01\x02\x03\x04\xFF\xFF\x05\x06";
    image.replace(0, 8, QByteArray(code, 8));
    image[0x100] = '\xAA';
    image[0x101] = '\xBB';
    const std::vector<std::uint8_t> block = ReadBytes(Path("out.pkg"));
    // A package file starts with its header, and the programming data begins PayloadOffset bytes
    // in.
    const TExeProgrammingInfo info(block.data() + L::PayloadOffset);
    ASSERT_EQ(info.ImageLength(), 384u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.ImageData()), 384), image);

    const std::string sha =
        QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex().toStdString();
    const TRun show = Pack({"show", Path("out.pkg")});
    ASSERT_EQ(show.ExitCode, 0) << show.Err;
    const auto rows = ParseShow(show.Out);
    EXPECT_EQ(rows.at("Image SHA-256"), sha);
    // The two 0xFF bytes inside the code do not split it; the constants are a range apart.
    EXPECT_EQ(rows.at("Image map"), "0x00002000-0x00002007, 0x00002100-0x00002101");
    // The package does not record the fill: the map says what it counts.
    EXPECT_EQ(rows.at("Image map of"),
              "the bytes other than 0xFF (erased flash); the package does not record the "
              "build's fill, so a fill other than 0xFF shows as data");

    // The JSON form carries the same fields as the text form, with numbers as integers rather than
    // hex text.
    const TRun json = Pack({"show", "--json", Path("out.pkg")});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.Out;
    const QJsonObject object = document.object();
    EXPECT_EQ(object["image_sha256"].toString().toStdString(), sha);
    EXPECT_EQ(object["flash_start"].toInteger(), 0x2000);
    EXPECT_EQ(object["check_seed"].toInteger(), 0xBEEF);
    EXPECT_EQ(object["title"].toString(), "Test Release 7");
    EXPECT_EQ(object["connect_serial"].toString(), "19200 7E2");
    EXPECT_EQ(object["verdict"].toString(), "valid");
    EXPECT_EQ(object["instructions"].toArray(),
              (QJsonArray{"First step", "Second step", "Third, last"}));
    const QJsonArray map = object["image_map"].toArray();
    ASSERT_EQ(map.size(), 2);
    // Map entries give first and last as inclusive addresses: the constants at 0x2100 and 0x2101.
    EXPECT_EQ(map[1].toObject()["first"].toInteger(), 0x2100);
    EXPECT_EQ(map[1].toObject()["last"].toInteger(), 0x2101);
    // Every row of the text form is a member of the object, and nothing else is.
    EXPECT_EQ(static_cast<std::size_t>(object.size()), rows.size());

    // A template: the verdict is in the object too, and the exit code says it.
    const TRun invalid = Pack({"show", "--json", DV_PROBE_EXE});
    EXPECT_EQ(invalid.ExitCode, 1);
    // The JSON form still prints the invalid verdict, while the exit code 1 carries the refusal.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(invalid.Out))["verdict"].toString(),
              "Stored data is not valid");
}

TEST_F(PackTest, RawBinaryPackageIsTheRawBytesAsBefore) {
    // The block the assembly makes from the file's own bytes, as every build did before
    // images were placed: the placed image must not change a byte of it.
    const QString manifest = WriteManifest();
    // The expected block is built in this process, from the manifest's parsed contents with the
    // raw file as its image, and compared byte for byte with what the tool wrote.
    TPackageContents contents = ReadManifest(manifest.toStdString()).Contents;
    contents.Image = ReadBytes(Path("image.bin"));
    ASSERT_EQ(Pack({"build", manifest, "-o", Path("out.pkg")}).ExitCode, 0);
    EXPECT_EQ(ReadBytes(Path("out.pkg")), AssemblePackage(contents));

    // One that is not whole blocks is filled out to the next block, with the fill asked for.
    WriteBytes(Path("odd.bin"), QByteArray(130, 'i'));
    fields["files/image"] = "odd.bin";
    fields["files/fill"] = "0x00";
    // 130 bytes at 0x2010 cover offsets 0x10-0x91 (146 bytes from flash start), which rounds up to
    // two 128-byte blocks, 256 bytes. The other 126 bytes take the fill 0x00.
    fields["files/image_address"] = "0x2010";
    const TRun build = Pack({"build", WriteManifest(), "-o", Path("odd.pkg")});
    ASSERT_EQ(build.ExitCode, 0) << build.Err;
    EXPECT_THAT(build.Out, HasSubstr("written: 0x00002010-0x00002091 (130 bytes)"));
    const std::vector<std::uint8_t> block = ReadBytes(Path("odd.pkg"));
    const TExeProgrammingInfo info(block.data() + L::PayloadOffset);
    ASSERT_EQ(info.ImageLength(), 256u);
    // 'i' and 0 are distinct, so the two counts between them account for all 256 bytes, and byte
    // 0x10 shows that the data starts at the requested address.
    EXPECT_EQ(std::count(info.ImageData(), info.ImageData() + 256, 'i'), 130);
    EXPECT_EQ(std::count(info.ImageData(), info.ImageData() + 256, 0), 126);
    EXPECT_EQ(info.ImageData()[0x10], 'i');
}

TEST_F(PackTest, ManyInstructionLinesAreOnlyAWarning) {
    QByteArray text;
    for (int i = 1; i <= 21; ++i)
        text += "Step " + QByteArray::number(i) + "\n";
    WriteBytes(Path("steps.txt"), text);
    // 21 instruction lines still build, with exit code 0 and a written package; the limit shows
    // only as a warning on standard error.
    const TRun run = Pack({"build", WriteManifest(), "-o", Path("out.pkg")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr("warning"));
    EXPECT_THAT(run.Err, HasSubstr("21 lines"));
    // The wizard refuses the whole list, so the user sees no line of it at all.
    EXPECT_THAT(run.Err, HasSubstr("shows none of them"));
    EXPECT_TRUE(QFile::exists(Path("out.pkg")));
}

TEST_F(PackTest, StampRefusalsLeaveNothingBehind) {
    const QString good = BuildPackage();
    // A package whose checksum no longer matches: one byte of its title changed.
    std::vector<std::uint8_t> damaged = ReadBytes(good);
    // XOR with 1 flips the low bit of the title's first byte, so the stored checksum no longer
    // matches.
    damaged[L::PayloadOffset + L::ImageTitle] ^= 1;
    WriteBytes(Path("damaged.pkg"), damaged);
    // A program without a locator, and one that carries its block twice.
    WriteBytes(Path("plain"), QByteArray(5000, 'p'));
    // The probe with a whole package appended holds the locator both in its own template and in
    // the appended block.
    std::vector<std::uint8_t> twice = ReadBytes(DV_PROBE_EXE);
    const std::vector<std::uint8_t> block = ReadBytes(good);
    twice.insert(twice.end(), block.begin(), block.end());
    WriteBytes(Path("twice"), twice);
    const QString probe = CopyProbe("probe");
    // A package whose image holds the locator: its release would show two blocks.
    QByteArray lookalike(256, 'i');
    // The locator placed at offset 100 of an image: the package builds, but a release made from it
    // would hold the locator twice.
    lookalike.replace(100, L::LocatorSize,
                      QByteArray(reinterpret_cast<const char*>(PackageLocator()), L::LocatorSize));
    WriteBytes(Path("lookalike.bin"), lookalike);
    fields["files/image"] = "lookalike.bin";
    const QString holdsLocator = BuildPackage("lookalike.pkg");

    struct Case {
        QString program;
        QString package;
        QString output;
        QString named;
        const char* reason;
        // 1 is a refusal; 2 is a usage error, used by the case whose output names an input.
        int exitCode = 1;
    };
    const Case cases[] = {
        {Path("plain"), good, Path("rel"), Path("plain"), "locator does not occur"},
        {Path("twice"), good, Path("rel"), Path("twice"), "occurs twice"},
        {probe, Path("damaged.pkg"), Path("rel"), Path("damaged.pkg"), "Stored data is not valid"},
        {probe, Path("none.pkg"), Path("rel"), Path("none.pkg"), "No such file"},
        {probe, holdsLocator, Path("rel"), holdsLocator, "hold the package locator again"},
        // An output that is an input is a usage error.
        {probe, good, probe, probe, "names the program", 2},
        {probe, good, Path("no-such-dir/rel"), Path("no-such-dir/rel"), "cannot write"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, since the package and probe files stay the same throughout; no
        // case may leave a release, a temporary file or a changed input.
        const auto before = Snapshot(QDir(dir.path()));
        const TRun run = Pack({"stamp", c.program, c.package, "-o", c.output});
        EXPECT_EQ(run.ExitCode, c.exitCode) << c.reason;
        EXPECT_THAT(run.Err, HasSubstr(c.named.toStdString())) << c.reason;
        EXPECT_THAT(run.Err, HasSubstr(c.reason));
        EXPECT_EQ(Snapshot(QDir(dir.path())), before) << c.reason;
    }
}

TEST_F(PackTest, SuccessfulCommandsLeaveTheirInputsAlone) {
    const QString package = BuildPackage();
    const QString probe = CopyProbe("probe");
    auto before = Snapshot(QDir(dir.path()));
    ASSERT_EQ(Pack({"stamp", probe, package, "-o", Path("rel")}).ExitCode, 0);
    ASSERT_EQ(Pack({"show", Path("rel")}).ExitCode, 0);
    ASSERT_EQ(Pack({"extract", package, "--image", Path("x.bin")}).ExitCode, 0);
    auto after = Snapshot(QDir(dir.path()));
    // The two new outputs are removed from the comparison; every file that was already there must
    // keep its bytes.
    after.erase("rel");
    after.erase("x.bin");
    EXPECT_EQ(after, before);

    // Building again over an existing output replaces it whole.
    fields["release/title"] = "Rebuilt";
    // Writes the same out.pkg path again, so the title read back shows that the old file was
    // replaced, not kept.
    BuildPackage();
    const std::vector<std::uint8_t> rebuilt = ReadBytes(package);
    const TExeProgrammingInfo info(rebuilt.data() + L::PayloadOffset);
    EXPECT_EQ(info.ImageTitle(), "Rebuilt");
}

TEST_F(PackTest, ShowGivesTheVerdictOfTheProgramsStartUp) {
    const std::vector<std::uint8_t> good = ReadBytes(BuildPackage());
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        const char* verdict;
    };
    // Each patched field must give its own verdict: 200 is not a multiple of 128, 384 bytes do not
    // fit a 256-byte region, and 0xFFFFFF00 plus 0x3E000 passes the 32-bit limit.
    const Case cases[] = {
        {"version.pkg", L::StructureVersion, 1, "Structure version does not match"},
        {"oversized.pkg", L::ImageLength, L::ImageSlotSize + 1,
         "Stored image is larger than its slot"},
        // Each of these would have a unit erased and then fail, or program nothing.
        {"empty.pkg", L::ImageLength, 0, "Image length is 0"},
        {"part-block.pkg", L::ImageLength, 200, "Image length 200 is not a multiple of 128"},
        {"small-flash.pkg", L::FlashLength, 256,
         "Image length 384 is larger than the flash region (256 bytes)"},
        // Patched past what the build takes: the region would wrap to address 0.
        {"wrapping.pkg", L::FlashStart, 0xFFFFFF00,
         "The flash region runs past the end of the 32-bit address space"},
    };
    for (const Case& c : cases) {
        TTestBlock block(good);
        block.PutU32(c.offset, c.value);
        // Sealed after patching, because the expected verdicts name the patched field rather than
        // "Stored data is not valid", the verdict the damaged title gets.
        block.Seal();
        WriteBytes(Path(c.name), block.Bytes());
        const TRun run = Pack({"show", Path(c.name)});
        EXPECT_EQ(run.ExitCode, 1) << c.name;
        EXPECT_THAT(run.Out, HasSubstr(std::string("Verdict           ") + c.verdict));
        EXPECT_THAT(run.Err, HasSubstr(Path(c.name).toStdString()));
        // Stamping refuses what the program would refuse.
        EXPECT_EQ(Pack({"stamp", CopyProbe("probe"), Path(c.name), "-o", Path("rel")}).ExitCode, 1);
        EXPECT_FALSE(QFile::exists(Path("rel")));
    }
}

TEST_F(PackTest, ExtractWritesTheStoredPartsBack) {
    const QString package = BuildPackage();
    const TRun run = Pack({"extract", package, "--image", Path("x.bin"), "--icon", Path("x.ico"),
                           "--picture", Path("x.jpg"), "--instructions", Path("x.txt")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(ReadBytes(Path("x.bin")), ReadBytes(Path("image.bin")));
    EXPECT_EQ(ReadBytes(Path("x.ico")), ReadBytes(Path("logo.ico")));
    EXPECT_EQ(ReadBytes(Path("x.jpg")), ReadBytes(Path("cabling.jpg")));
    const QByteArray crlf("First step\r\nSecond step\r\nThird, last\r\n");
    // The stored instructions come back with \r\n after each line, whatever endings the source
    // file used.
    EXPECT_EQ(ReadBytes(Path("x.txt")), std::vector<std::uint8_t>(crlf.begin(), crlf.end()));

    fields["files/picture"] = "cabling.bmp";
    const QString bitmap = BuildPackage("bitmap.pkg");
    ASSERT_EQ(Pack({"extract", bitmap, "--picture", Path("x.bmp")}).ExitCode, 0);
    EXPECT_EQ(ReadBytes(Path("x.bmp")), ReadBytes(Path("cabling.bmp")));
}

TEST_F(PackTest, ExtractOfAMissingPartWritesNothing) {
    fields["files/icon"] = "";
    const QString package = BuildPackage();
    const auto before = Snapshot(QDir(dir.path()));
    // The icon is absent, so the image is not written either, though the package has one.
    const TRun run = Pack({"extract", package, "--image", Path("x.bin"), "--icon", Path("x.ico")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_THAT(run.Err, HasSubstr(package.toStdString()));
    EXPECT_THAT(run.Err, HasSubstr("icon: none stored"));
    EXPECT_EQ(Snapshot(QDir(dir.path())), before);
}

TEST_F(PackTest, CommandLineMistakesAreUsageErrors) {
    const QString manifest = WriteManifest();
    // Cases: no arguments, an unknown command, a missing or repeated -o, a long spelling of -o,
    // too many arguments to show, an extract with no part, a part given twice (once as --image=),
    // a part option with no value, and unknown or single-dash options.
    const QStringList mistakes[] = {
        {},
        {"pack"},
        {"build", manifest},
        {"build", "-o", Path("out.pkg")},
        {"build", manifest, "-o"},
        {"build", manifest, "-o", Path("a"), "-o", Path("b")},
        {"build", manifest, "--output", Path("out.pkg")},
        {"stamp", DV_PROBE_EXE, "-o", Path("rel")},
        {"show"},
        {"show", "a", "b"},
        {"extract", Path("out.pkg")},
        {"extract", Path("out.pkg"), "--image=" + Path("a"), "--image", Path("b")},
        {"extract", Path("out.pkg"), "--image"},
        {"show", "--bogus", Path("out.pkg")},
        {"show", "-image", Path("out.pkg")},
    };
    for (const QStringList& args : mistakes) {
        const TRun run = Pack(args);
        EXPECT_EQ(run.ExitCode, 2) << args.join(' ').toStdString();
        EXPECT_THAT(run.Err, HasSubstr("Usage: daltoven-pack")) << args.join(' ').toStdString();
    }
    // None of the mistakes, including the build commands, may create the package.
    EXPECT_FALSE(QFile::exists(Path("out.pkg")));
}

TEST_F(PackTest, AnOptionsValueMayFollowAnEqualsSign) {
    // -o=path and --image=path are read the same as an option followed by its value as a separate
    // argument.
    ASSERT_EQ(Pack({"build", WriteManifest(), "-o=" + Path("eq.pkg")}).ExitCode, 0);
    const TRun run =
        Pack({"extract", Path("eq.pkg"), "--image=" + Path("x.bin"), "--icon=" + Path("x.ico")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(ReadBytes(Path("x.bin")), ReadBytes(Path("image.bin")));
    EXPECT_EQ(ReadBytes(Path("x.ico")), ReadBytes(Path("logo.ico")));
}

TEST_F(PackTest, EveryCommandHasItsHelp) {
    for (const char* command : {"build", "stamp", "show", "extract"}) {
        const TRun run = Pack({command, "--help"});
        EXPECT_EQ(run.ExitCode, 0) << command;
        EXPECT_THAT(run.Out, HasSubstr(std::string("Usage: daltoven-pack ") + command));
    }
    const TRun overview = Pack({"--help"});
    EXPECT_EQ(overview.ExitCode, 0);
    EXPECT_THAT(overview.Out, HasSubstr("Exit code"));
    const TRun version = Pack({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    // The version text is compared whole against what ProgramVersionText gives for the tool's
    // name.
    EXPECT_EQ(version.Out, ProgramVersionText("daltoven-pack"));
}

} // namespace

// Every tool that writes a file, against what its output may turn out to be. Nothing but a
// regular file is ever replaced, and a write that fails leaves the old file and nothing beside.
namespace {

// One tool that writes a file, as a test parameter. Name becomes the suffix of the test's name,
// and Write runs the tool once with the given output path.
struct TOutputTool {
    const char* Name;
    // The tool's exit code and messages, writing to output.
    std::function<TRun(const QString& output)> Write;
    // The simulated unit writes its flash when it ends: a failure then is only reported.
    bool WritesAtExit = false;
};

// gtest prints a parameter through PrintTo, so failure messages show the tool's name instead of
// the struct's raw bytes.
void PrintTo(const TOutputTool& tool, std::ostream* os) {
    *os << tool.Name;
}

// The simulated unit started with --flash-out, ended as soon as it serves; its flash is then
// written as it ends.
TRun RunUnitUntilServing(const QString& flashOut) {
    QProcess unit;
    // --quiet and --flash-out are options of the simulated unit; the flash image goes to flashOut
    // when it exits.
    unit.start(DV_UNITSIM_EXE, {"--quiet", "--flash-out", flashOut});
    // The unit's first output is taken as the sign that it serves, and terminate then asks it to
    // end. If nothing arrives within 20 s, Finish waits up to a further minute and then kills it.
    if (unit.waitForReadyRead(20000) && unit.state() == QProcess::Running)
        unit.terminate();
    return Finish(unit);
}

// Each test runs once per tool. SetUp first makes PackTest's inputs, then the manifest, a package
// and a probe for the tools to read.
class OutputEdges : public PackTest, public ::testing::WithParamInterface<TOutputTool> {
protected:
    void SetUp() override {
        PackTest::SetUp();
        Inputs["manifest"] = WriteManifest();
        Inputs["package"] = BuildPackage("in.pkg");
        Inputs["probe"] = CopyProbe("probe");
    }
    // Calls the current parameter's tool; each test decides which output path it is given.
    TRun Write(const QString& output) { return GetParam().Write(output); }
    QStringList EntryNames() const {
        // Names only, including folders, links and special files, without reading any of them, so
        // a FIFO never blocks the listing.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                          QDir::NoDotAndDotDot);
    }

    // What the tool writes to a plain new file.
    QByteArray PlainOutput() {
        // The bytes from a normal write, the reference for what a symbolic link's target must
        // receive.
        const TRun run = Write(Path("plain.out"));
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        QFile file(Path("plain.out"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // A full or read-only folder: the old file stays whole and no temporary stays beside it.
    // The simulated unit finds a full disk only when it writes, as it ends, and then only
    // reports it.
    void ExpectRefused(const QString& path, const char* reason, bool reportedAtOnce) {
        // The folder is snapshotted before the write, and the comparison covers both the old
        // file's bytes and any temporary file left beside it.
        const auto before = Snapshot(QFileInfo(path).dir());
        const TRun run = Write(path);
        // For the unit with a full disk, the exit code and message are not checked; only the
        // unchanged folder is.
        if (reportedAtOnce) {
            EXPECT_EQ(run.ExitCode, 1) << reason;
            EXPECT_THAT(run.Err, HasSubstr(path.toStdString() + ": cannot write: " + reason));
        }
        EXPECT_EQ(Snapshot(QFileInfo(path).dir()), before) << reason << run.Err;
    }

public:
    // The inputs the tools read, made afresh for each test.
    static std::map<std::string, QString> Inputs;
};

// Static, because the captureless lambdas in INSTANTIATE_TEST_SUITE_P cannot reach the fixture;
// SetUp refills it with the current test's folder before each test.
std::map<std::string, QString> OutputEdges::Inputs;

mode_t KindAt(const QString& path) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link reports itself and not its target. 0 means
    // nothing exists at the path.
    if (::lstat(path.toLocal8Bit().constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

} // namespace

TEST_P(OutputEdges, ADeviceNodeIsLeftAlone) {
    // A node of its own for /dev/null's device: a tool at fault must not take the system's
    // /dev/null from everything else on the machine.
    const QString node = Path("null");
    if (::mknod(node.toLocal8Bit().constData(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "only root may make a device node";
    const TRun run = Write(node);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_THAT(run.Err, HasSubstr(node.toStdString() + ": cannot write: a character device"));
    // Still a character device afterwards, so the tool did not rename a regular file over the
    // node.
    EXPECT_EQ(KindAt(node), mode_t{S_IFCHR});
}

TEST_P(OutputEdges, AFifoOrAFolderIsRefusedWithoutWaiting) {
    const QString fifo = Path("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString folder = Path("out.dir");
    ASSERT_TRUE(QDir().mkdir(folder));
    const std::pair<QString, const char*> cases[] = {{fifo, "a FIFO"}, {folder, "a directory"}};
    const mode_t kinds[] = {S_IFIFO, S_IFDIR};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [path, kind] = cases[i];
        // Names only: reading the FIFO here would wait for a writer.
        const QStringList before = EntryNames();
        // No reader ever opens the FIFO: a tool that opened it for writing would wait for ever.
        const TRun run = Write(path);
        EXPECT_EQ(run.ExitCode, 1) << kind << run.Err;
        EXPECT_THAT(run.Err, HasSubstr(path.toStdString() + ": cannot write: " + kind));
        // The FIFO is still a FIFO and the folder still a folder: neither was replaced by a file.
        EXPECT_EQ(KindAt(path), kinds[i]);
        EXPECT_EQ(EntryNames(), before);
    }
    // Nothing was written inside the folder either.
    EXPECT_TRUE(QDir(folder).isEmpty());
}

TEST_P(OutputEdges, ASymbolicLinkStaysALinkAndItsTargetGetsTheBytes) {
    const QByteArray expected = PlainOutput();
    ASSERT_FALSE(expected.isEmpty());
    QDir().mkdir(Path("real"));
    WriteBytes(Path("real/target.bin"), QByteArray("old contents"));
    // A relative link, followed from the link's own folder.
    ASSERT_TRUE(QFile::link("real/target.bin", Path("link.out")));

    const TRun run = Write(Path("link.out"));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The link itself is kept, with the bytes going into its target.
    EXPECT_EQ(KindAt(Path("link.out")), mode_t{S_IFLNK});
    EXPECT_EQ(QFile::symLinkTarget(Path("link.out")), Path("real/target.bin"));
    QFile target(Path("real/target.bin"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), expected);
    // The target's folder holds only the target, with no temporary file left over from the write.
    EXPECT_EQ(QDir(Path("real")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_P(OutputEdges, AReadOnlyOrFullFolderKeepsTheOldFileAndNoTemporary) {
    for (const bool full : {false, true}) {
        // TSmallTmpfs mounts a small file system on a new folder. The first pass makes it
        // read-only, the second fills it.
        TSmallTmpfs folder(Path(full ? "full" : "readonly").toStdString());
        if (!folder.Mounted())
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        const QString path = Path(full ? "full/out" : "readonly/out");
        WriteBytes(path, QByteArray("old contents"));
        if (full) {
            ASSERT_TRUE(folder.Fill());
            // Only a tool that writes at once must report the full disk at once; the unit writes
            // only as it exits.
            ExpectRefused(path, "No space left on device", !GetParam().WritesAtExit);
        } else {
            ASSERT_TRUE(folder.MakeReadOnly());
            ExpectRefused(path, "Read-only file system", true);
        }
    }
}

// Every OutputEdges test runs for build, stamp, extract and the unit's --flash-out; the last
// lambda turns each parameter into its test name.
INSTANTIATE_TEST_SUITE_P(
    Tools, OutputEdges,
    ::testing::Values(
        TOutputTool{"Build",
                    [](const QString& out) {
                        return Pack({"build", OutputEdges::Inputs["manifest"], "-o", out});
                    }},
        TOutputTool{"Stamp",
                    [](const QString& out) {
                        return Pack({"stamp", OutputEdges::Inputs["probe"],
                                     OutputEdges::Inputs["package"], "-o", out});
                    }},
        TOutputTool{"Extract",
                    [](const QString& out) {
                        return Pack({"extract", OutputEdges::Inputs["package"], "--image", out});
                    }},
        TOutputTool{"UnitFlashOut", [](const QString& out) { return RunUnitUntilServing(out); },
                    true}),
    [](const ::testing::TestParamInfo<TOutputTool>& info) { return info.param.Name; });

TEST_F(PackTest, ExtractWritesAllItsPartsOrNone) {
    const QString package = BuildPackage();
    WriteBytes(Path("old.ico"), QByteArray("old icon"));
    ASSERT_TRUE(QDir().mkdir(Path("taken")));
    struct Case {
        const char* name;
        QStringList args;
        const char* reason;
        int exitCode;
    };
    const Case cases[] = {
        // The icon's output is fine, but the image's is refused: the icon is not written either.
        {"one refused", {"--icon", Path("old.ico"), "--image", Path("taken")}, "a directory", 1},
        {"one path for two parts",
         {"--icon", Path("same"), "--image", Path("./same")},
         "--icon and --image name the same file",
         2},
        {"one file for two parts through a link",
         {"--icon", Path("old.ico"), "--picture", Path("to-old")},
         "--icon and --picture name the same file",
         2},
    };
    // Made before the loop, so that "to-old" reaches old.ico only through the link and the tool
    // must resolve it to find the clash.
    ASSERT_TRUE(QFile::link(Path("old.ico"), Path("to-old")));
    for (const Case& c : cases) {
        const auto before = Snapshot(QDir(dir.path()));
        // The cases supply only the options; each runs on the same package with a fresh snapshot.
        const TRun run = Pack(QStringList{"extract", package} + c.args);
        EXPECT_EQ(run.ExitCode, c.exitCode) << c.name << run.Err;
        EXPECT_THAT(run.Err, HasSubstr(c.reason)) << c.name;
        EXPECT_EQ(Snapshot(QDir(dir.path())), before) << c.name;
    }
}

// The sequence lies at the start of the reserved area; without one the area stays all zero, as
// in every package built before it existed, and either way the checksum covers it.
TEST_F(PackTest, TheResetSequenceIsStoredInTheReservedAreaAndShown) {
    // True when every byte of the reserved area in the payload is zero.
    const auto reservedIsZero = [](const std::vector<std::uint8_t>& block) {
        const auto first = block.begin() + L::PayloadOffset + L::Reserved;
        return std::all_of(first, first + L::ReservedSize, [](std::uint8_t b) { return b == 0; });
    };
    const std::vector<std::uint8_t> plain = ReadBytes(BuildPackage("plain.pkg"));
    // A build with no reset sequence leaves the reserved area all zero.
    EXPECT_TRUE(reservedIsZero(plain));
    EXPECT_EQ(ParseShow(Pack({"show", Path("plain.pkg")}).Out).at("Reset sequence"), "none");
    const QJsonDocument plainJson =
        QJsonDocument::fromJson(QByteArray::fromStdString(Pack({"show", "--json", Path("plain.pkg")}).Out));
    // With no sequence, the JSON member is null rather than an empty string.
    EXPECT_TRUE(plainJson["reset_sequence"].isNull());

    const std::string sequence = "D0|R1|W0.1|D1|R0|W0.05|D0";
    fields["boot/reset"] = sequence;
    std::vector<std::uint8_t> wired = ReadBytes(BuildPackage("wired.pkg"));
    // Points at where the sequence is stored in the wired package's bytes; the fill below writes
    // through it.
    const auto stored = wired.begin() + L::PayloadOffset + L::ResetSequence;
    EXPECT_EQ(std::string(stored, stored + static_cast<std::ptrdiff_t>(sequence.size())), sequence);
    EXPECT_EQ(TExeProgrammingInfo(wired.data() + L::PayloadOffset).ResetSequence(), sequence);
    EXPECT_NO_THROW(ValidateStoredData(wired.data()));
    const TRun show = Pack({"show", Path("wired.pkg")});
    EXPECT_EQ(ParseShow(show.Out).at("Reset sequence"), sequence);
    EXPECT_EQ(ParseShow(show.Out).at("Verdict"), "valid");
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(Pack({"show", "--json", Path("wired.pkg")}).Out));
    EXPECT_EQ(json["reset_sequence"].toString().toStdString(), sequence);

    // The rest is unchanged: the two packages differ in the sequence and the checksum alone.
    std::fill(stored, stored + static_cast<std::ptrdiff_t>(sequence.size()), 0);
    std::copy_n(plain.begin() + L::ChecksumOffset, 4, wired.begin() + L::ChecksumOffset);
    EXPECT_EQ(wired, plain);

    // One changed byte of the sequence fails the checksum.
    std::vector<std::uint8_t> changed = ReadBytes(Path("wired.pkg"));
    // Flipping one bit of the stored sequence makes ValidateStoredData throw, so the checksum
    // covers the reserved area.
    changed[L::PayloadOffset + L::ResetSequence] ^= 1;
    EXPECT_THROW(ValidateStoredData(changed.data()), EStoredDataError);
}

// A hand-made package whose stored sequence does not parse starts as before; the boot method
// asks for a press.
TEST_F(PackTest, AStoredSequenceThatDoesNotParseIsAWarning) {
    TTestBlock block(ReadBytes(BuildPackage()));
    const std::string bad = "D0|R7";
    // Written over the sequence's place, after which the block is sealed, so the checksum passes
    // and only the sequence's meaning is wrong.
    std::copy(bad.begin(), bad.end(), block.Payload() + L::ResetSequence);
    block.Seal();
    WriteBytes(Path("bad-reset.pkg"), block.Bytes());
    const TRun show = Pack({"show", Path("bad-reset.pkg")});
    EXPECT_EQ(show.ExitCode, 0) << show.Err;
    // Position 4, counted from 1, is where "R7" starts in "D0|R7", the same counting the build's
    // refusals use.
    EXPECT_THAT(show.Out, HasSubstr("Warning           Reset sequence step \"R7\" at position 4"));
    EXPECT_THAT(show.Out, HasSubstr("the boot method asks for a press instead"));
}

TEST_F(PackTest, ShowAndStampFlagSettingsTheStartUpTakesButCannotUse) {
    TTestBlock block(ReadBytes(BuildPackage()));
    // The first u32 of the program serial settings is the line speed index, 13 in the fixture's
    // 115200 8M1.5.
    block.PutU32(L::ComProgram, 99); // line speed index
    block.Payload()[L::PictureType] = 7;
    block.Seal();
    WriteBytes(Path("odd.pkg"), block.Bytes());
    const std::string connect = "Program serial settings: line speed index 99 is outside 0 to 15";
    const std::string picture = "Picture type 7 is neither 0 (bitmap) nor 1 (JPEG)";

    // The program starts with such a package, so the verdict stays the start-up's.
    const TRun show = Pack({"show", Path("odd.pkg")});
    EXPECT_EQ(show.ExitCode, 0) << show.Err;
    const auto rows = ParseShow(show.Out);
    EXPECT_EQ(rows.at("Verdict"), "valid");
    EXPECT_THAT(show.Out, HasSubstr("Warning           " + connect));
    EXPECT_THAT(show.Out, HasSubstr("Warning           " + picture));
    const TRun json = Pack({"show", "--json", Path("odd.pkg")});
    const QJsonArray warnings =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out))["warnings"].toArray();
    // Two warnings, listed in the order of the fields they concern: the serial settings before the
    // picture type.
    ASSERT_EQ(warnings.size(), 2) << json.Out;
    EXPECT_THAT(warnings[0].toString().toStdString(), HasSubstr(connect));
    EXPECT_THAT(warnings[1].toString().toStdString(), HasSubstr(picture));

    const TRun stamp = Pack({"stamp", CopyProbe("probe"), Path("odd.pkg"), "-o", Path("rel")});
    EXPECT_EQ(stamp.ExitCode, 0) << stamp.Err;
    // Stamp still succeeds with such a package and reports each warning on standard error, with
    // the package's path.
    EXPECT_THAT(stamp.Err, HasSubstr("warning: " + Path("odd.pkg").toStdString() + ": " + connect));
    EXPECT_THAT(stamp.Err, HasSubstr(picture));

    // A good package gives no warning.
    EXPECT_THAT(Pack({"show", Path("out.pkg")}).Out, ::testing::Not(HasSubstr("Warning")));
}

TEST_F(PackTest, ExtractRenamesNothingUntilEveryPartIsWritten) {
    const QString package = BuildPackage();
    TSmallTmpfs full(Path("full").toStdString());
    if (!full.Mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ASSERT_TRUE(full.Fill());
    // The icon is taken first and its folder has room; the image's write fails.
    const TRun run =
        Pack({"extract", package, "--icon", Path("x.ico"), "--image", Path("full/x.bin")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_THAT(run.Err, HasSubstr("full/x.bin: cannot write: No space left on device"));
    // The icon written first must not be put in place, since the image failed.
    EXPECT_FALSE(QFile::exists(Path("x.ico")));
    // The full folder holds only its "filler" entry afterwards, with no partial x.bin and no
    // temporary file.
    EXPECT_EQ(QDir(Path("full")).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"});
}
