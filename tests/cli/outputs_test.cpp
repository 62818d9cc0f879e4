// No tool writes an output that is one of its inputs, or another of its outputs, through any
// name (the same path, a "./" form, a hard link, a symbolic link): each refuses the line as a
// usage error before it opens a port or writes anything, and every file stays as it was.
#include "station/trace.h"
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// What the folder holds: each file's bytes, each link's target.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Keys are paths relative to the folder, so two snapshots of the same layout compare equal. A
    // file that appears, vanishes or changes its bytes makes the maps differ, and so does a link
    // that is retargeted.
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        // The link test comes first because is_regular_file follows links. Checked the other way,
        // sym.bin would be recorded by the bytes of fw.bin, and a link replaced by a copy would go
        // unseen.
        if (entry.is_symlink())
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            entries[name] = ReadText(entry.path().string());
        else
            entries[name] = "(folder)";
    }
    return entries;
}

// One refused command line. Label names the case in failures, Program is the executable run and
// Args its arguments. Message is the exact stderr line expected; it is matched with its newline,
// so nothing may follow it on that line.
struct TCase {
    const char* Label;
    std::string Program;
    std::vector<std::string> Args;
    std::string Message;
};

class OutputsAreNoInputs : public testing::Test {
protected:
    void SetUp() override {
        // The sample release's manifest and the files it names, the release, a firmware file,
        // and other names for them.
        const fs::path samples = fs::path(SamplePackagePath()).parent_path();
        for (const char* name : {"daltoven-sample.ini", "image.bin", "daltoven.ico",
                                 "cabling.jpg", "instructions.txt"})
            fs::copy_file(samples / name, Path(name));
        // program, a copy of the CLI executable, is an input distinct from every other file here.
        fs::copy_file(SamplePackagePath(), Path("release.pkg"));
        fs::copy_file(CliPath(), Path("program"));
        WriteFile(Path("fw.bin"), std::vector<std::uint8_t>(128, 0x5A));
        fs::create_hard_link(Path("release.pkg"), Path("hard.pkg"));
        fs::create_hard_link(Path("daltoven.ico"), Path("hard.ico"));
        // Relative targets resolve against the link's own folder, so each link reaches the copy in
        // this folder.
        fs::create_symlink("fw.bin", Path("sym.bin"));
        fs::create_symlink("instructions.txt", Path("sym.txt"));
        fs::create_directory(Path("traces"));
    }

    // Both map a name into the test's folder. DotPath spells the same file with a "./" part, so a
    // check that compared the strings alone would miss the clash.
    std::string Path(const std::string& name) const { return FDir.File(name); }
    // The same file by a name with "./" in it.
    std::string DotPath(const std::string& name) const { return FDir.File("./" + name); }

    TTempDir FDir;
};

} // namespace

TEST_F(OutputsAreNoInputs, EachToolRefusesTheLineAndLeavesEveryFileAsItWas) {
    const std::string port = Path("ttyNone");
    const std::string release = Path("release.pkg");
    const std::string image = Path("fw.bin");
    const std::string manifest = Path("daltoven-sample.ini");
    // The name the tool would write its trace under for this port inside traces. The link made
    // there turns --trace into a write over the release.
    const std::string trace = TraceFilePath(Path("traces"), port);
    const std::string cli = CliPath();
    // Every station case starts from this line. withRun puts a case's extra arguments after it, so
    // a case may repeat an option such as --port.
    const std::vector<std::string> run = {"--port", port, "--release", release, "--no-boot"};
    const auto withRun = [&run](std::vector<std::string> more) {
        more.insert(more.begin(), run.begin(), run.end());
        return more;
    };
    // A trace file that is a link to the release.
    fs::create_symlink(release, trace);

    // Each message names the files as they were typed, which is why the ./ cases expect the
    // DotPath spelling. The log-versus-trace case uses another port and release, so its only clash
    // is between the two outputs. The last case names a file that does not exist yet, so that
    // clash can be found only by its name.
    const TCase cases[] = {
        {"--log is --image", cli, withRun({"--image", image, "--log", image}),
         "--log " + image + " names the image " + image},
        {"--log is --image by ./", cli, withRun({"--image", image, "--log", DotPath("fw.bin")}),
         "--log " + DotPath("fw.bin") + " names the image " + image},
        {"--log is a link to --image", cli, withRun({"--image", image, "--log", Path("sym.bin")}),
         "--log " + Path("sym.bin") + " names the image " + image},
        {"--log is a hard link to the release", cli, withRun({"--log", Path("hard.pkg")}),
         "--log " + Path("hard.pkg") + " names the release " + release},
        {"a --trace file is a link to the release", cli, withRun({"--trace", Path("traces")}),
         "--trace " + trace + " names the release " + release},
        {"--log is a --trace file", cli,
         {"--port", Path("ttyOther"), "--release", Path("program"), "--no-boot", "--trace",
          Path("traces"), "--log", TraceFilePath(Path("traces"), Path("ttyOther"))},
         "--log and --trace name the same file: " + TraceFilePath(Path("traces"), Path("ttyOther"))},
        {"a station's --log is --image", cli,
         withRun({"--port", Path("ttyTwo"), "--image", DotPath("fw.bin"), "--log", image}),
         "--log " + image + " names the image " + DotPath("fw.bin")},
        {"--flash-out is the release", DV_UNITSIM_PATH,
         {"--release", release, "--flash-out", release},
         "--flash-out " + release + " names the release " + release},
        {"--flash-out is a hard link to the release", DV_UNITSIM_PATH,
         {"--release", DotPath("release.pkg"), "--flash-out", Path("hard.pkg")},
         "--flash-out " + Path("hard.pkg") + " names the release " + DotPath("release.pkg")},
        {"build over its manifest", DV_PACK_PATH, {"build", manifest, "-o", manifest},
         "-o " + manifest + " names the manifest " + manifest},
        {"build over its image by ./", DV_PACK_PATH,
         {"build", manifest, "-o", DotPath("image.bin")},
         "-o " + DotPath("image.bin") + " names the image " + Path("image.bin")},
        {"build over a hard link to its icon", DV_PACK_PATH,
         {"build", manifest, "-o", Path("hard.ico")},
         "-o " + Path("hard.ico") + " names the icon " + Path("daltoven.ico")},
        {"build over a link to its instructions", DV_PACK_PATH,
         {"build", manifest, "-o", Path("sym.txt")},
         "-o " + Path("sym.txt") + " names the instructions " + Path("instructions.txt")},
        {"stamp over a hard link to its package", DV_PACK_PATH,
         {"stamp", Path("program"), release, "-o", Path("hard.pkg")},
         "-o " + Path("hard.pkg") + " names the package " + release},
        {"extract over its package", DV_PACK_PATH,
         {"extract", release, "--image", DotPath("release.pkg")},
         "--image " + DotPath("release.pkg") + " names the package " + release},
        {"extract two parts into one new file", DV_PACK_PATH,
         {"extract", release, "--icon", Path("new.bin"), "--picture", DotPath("new.bin")},
         "--icon and --picture name the same file: " + DotPath("new.bin")},
    };
    for (const TCase& c : cases) {
        // Taken afresh for each case, so a change left by an earlier case neither hides nor fakes
        // one by this case.
        const auto before = Snapshot(FDir.File(""));
        const TProcessResult result = Finish(*StartProcess(c.Program, c.Args), 60s);

        // 2 is the usage-error exit status the refusal must give.
        EXPECT_EQ(result.ExitCode, 2) << c.Label << "\n" << result.Err;
        EXPECT_TRUE(Contains(result.Err, c.Message + "\n")) << c.Label << "\n" << result.Err;
        // Refused before any port was opened, and nothing was written.
        EXPECT_FALSE(Contains(result.Err, "com port")) << c.Label << "\n" << result.Err;
        // Equal maps mean no file was created, truncated or rewritten and no link changed, the log
        // and trace files included.
        EXPECT_EQ(Snapshot(FDir.File("")), before) << c.Label;
    }
}

// new.ico and ./new.bin are two different files, and neither is the package, so extract must write
// both and exit 0.
TEST_F(OutputsAreNoInputs, OutputsOfTheirOwnAreWritten) {
    // The same folders and like names, but files of their own: nothing is refused.
    const std::string release = Path("release.pkg");
    const TProcessResult extract = Finish(
        *StartProcess(DV_PACK_PATH, {"extract", release, "--icon", Path("new.ico"), "--image",
                                     DotPath("new.bin")}),
        60s);
    EXPECT_EQ(extract.ExitCode, 0) << extract.Err;
    EXPECT_TRUE(fs::is_regular_file(Path("new.ico")));
    EXPECT_TRUE(fs::is_regular_file(Path("new.bin")));
}
