// The Windows console program, daltoven-flash-cli.exe, under Wine against daltoven-unitsim on
// the Linux side. Wine maps the COM ports scripts/windows names (COM20 to COM24) to links in a
// folder (DV_WINE_PORTS); each unit here makes its port's link there. scripts/windows runs this
// program, not CTest: it needs the Windows build (DV_WINE_CLI) and its Wine prefix (DV_WINE).
#include "records/store.h"
#include "target/run.h"
#include "tests/cli/cli_process.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t SampleFlashLength = 0x3E000;
const char* const Programmed = "Unit Successfully Programmed!";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == 0)
        throw std::runtime_error(std::string(name) + " is not set: scripts/windows runs this test");
    return value;
}

// A file of the Linux side as the Windows program names it: Wine's drive Z: is the root.
std::string WindowsPath(const std::string& path) {
    return "Z:" + path;
}

// Windows ends lines with CR LF.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The unit's options with the link that Wine's COM port leads to.
std::vector<std::string> BehindComPort(const std::string& com, std::vector<std::string> options) {
    options.insert(options.end(), {"--link", Env("DV_WINE_PORTS") + "/" + com});
    return options;
}

// A simulated unit behind one of the COM ports Wine maps.
struct TWineUnit {
    TWineUnit(const std::string& com, const std::vector<std::string>& options)
        : Com(com), Unit(BehindComPort(com, options)) {}
    std::string Com;
    TUnitProcess Unit;
};

std::unique_ptr<QProcess> StartWindowsCli(std::vector<std::string> args) {
    args.insert(args.begin(), Env("DV_WINE_CLI"));
    return StartProcess(Env("DV_WINE"), args);
}

TProcessResult RunWindowsCli(const std::vector<std::string>& args) {
    TProcessResult result = Finish(*StartWindowsCli(args), 120s);
    result.Out = WithoutCr(result.Out);
    result.Err = WithoutCr(result.Err);
    return result;
}

// Runs the Windows program and sends its Wine process SIGINT, which Wine turns into the
// console's Ctrl-C event, once it is programming. Err holds everything it wrote, the shown
// lines too; lines end without CR. Shown is false when programming never began.
struct TInterruptedRun {
    bool Shown = false;
    TProcessResult Result;
};

TInterruptedRun InterruptWhileProgramming(const std::vector<std::string>& args) {
    TInterruptedRun run;
    const auto cli = StartWindowsCli(args);
    std::string err;
    run.Shown = WaitForError(*cli, err, "Programming FLASH...", 60s);
    if (run.Shown)
        ::kill(static_cast<pid_t>(cli->processId()), SIGINT);
    run.Result = Finish(*cli, 60s);
    run.Result.Out = WithoutCr(run.Result.Out);
    run.Result.Err = WithoutCr(err + run.Result.Err);
    return run;
}

std::vector<std::string> RunArgs(const TWineUnit& unit, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--port", unit.Com, "--release",
                                     WindowsPath(SamplePackagePath()), "--no-boot"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

} // namespace

TEST(WindowsCli, ProgramsTheUnitThroughTheComPort) {
    TWineUnit unit("COM20", {});
    const TProcessResult result = RunWindowsCli(RunArgs(unit));

    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, std::string(Programmed) + "\n") << result.Err;
    EXPECT_TRUE(Contains(result.Err, "Verifying FLASH... 100%\n")) << result.Err;
    EXPECT_EQ(unit.Unit.StopAndReadFlash(),
              FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength));
}

TEST(WindowsCli, AUnitThatFailsIsReportedAndTheProgramFails) {
    TWineUnit unit("COM21", {"--fault", "erase-fail"});
    const TProcessResult result = RunWindowsCli(RunArgs(unit));

    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, "Erase Failed: Device Failure.\n") << result.Err;
    EXPECT_TRUE(Contains(result.Err, UnitLeftText(TUnitChange::Erasing))) << result.Err;
}

TEST(WindowsCli, CtrlCStopsTheTransferAndTellsTheUnit) {
    // Wine turns SIGINT into the console's Ctrl-C event.
    TWineUnit unit("COM22", {"--wire-timing"});
    const TInterruptedRun run = InterruptWhileProgramming(RunArgs(unit));

    ASSERT_TRUE(run.Shown) << run.Result.Err;
    ASSERT_TRUE(run.Result.Finished) << run.Result.Err;
    EXPECT_EQ(run.Result.ExitCode, 130) << run.Result.Err;
    EXPECT_EQ(run.Result.Out, std::string(StoppedDuringProgramText) + ".\n") << run.Result.Err;
    EXPECT_TRUE(unit.Unit.WaitForLog("aborted by the host", 10s)) << unit.Unit.Log();
}

TEST(WindowsCli, AStationOfTwoPortsProgramsBothAndKeepsTheirRecords) {
    TTempDir dir;
    TWineUnit first("COM23", {});
    TWineUnit second("COM24", {});
    const std::string records = dir.File("records.sqlite");
    const TProcessResult result = RunWindowsCli(
        {"--release", WindowsPath(SamplePackagePath()), "--no-boot", "--json", "--port", first.Com,
         "--port", second.Com, "--records", "sqlite:" + WindowsPath(records), "--operator", "Ana"});

    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "Summary: 2 units, 2 programmed")) << result.Err;
    std::map<std::string, QJsonObject> json;
    for (const std::string& line : Lines(result.Out)) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        json[object["port"].toString().toStdString()] = object;
    }
    TRecordWait wait;
    const std::vector<TRecordRow> rows = OpenRecordStore("sqlite:" + records, wait)->Read({});
    ASSERT_EQ(rows.size(), 2u) << result.Err;
    for (const TRecordRow& row : rows) {
        EXPECT_TRUE(row.Port == first.Com || row.Port == second.Com) << row.Port;
        EXPECT_EQ(row.Result, "programmed");
        EXPECT_EQ(row.Operator, "Ana");
        ASSERT_TRUE(json.count(row.Port)) << result.Out;
        EXPECT_EQ(json[row.Port]["record_id"].toString().toStdString(), row.RecordId);
    }
    const std::vector<std::uint8_t> programmed =
        FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength);
    EXPECT_EQ(first.Unit.StopAndReadFlash(), programmed);
    EXPECT_EQ(second.Unit.StopAndReadFlash(), programmed);
}

TEST(WindowsCli, APostgreSqlTargetIsRefusedByNameBeforeAnyUnitIsTouched) {
    TWineUnit unit("COM20", {});
    const TProcessResult result =
        RunWindowsCli(RunArgs(unit, {"--records", "postgresql://localhost/records"}));

    EXPECT_NE(result.ExitCode, 0) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "the Windows build has no PostgreSQL client")) << result.Err;
    EXPECT_FALSE(Contains(result.Out, Programmed)) << result.Out;
    EXPECT_FALSE(Contains(result.Err, "Erasing FLASH")) << result.Err;
}

TEST(WindowsCli, CtrlCStopsAStationsWorkerThroughItsStopEventAndKeepsTheRecord) {
    // The signal reaches the station alone; its worker, another Windows process, is stopped
    // through the event StopProcess sets.
    TTempDir dir;
    TWineUnit unit("COM23", {"--wire-timing"});
    const std::string log = dir.File("records.log");
    const TInterruptedRun run = InterruptWhileProgramming(RunArgs(unit, {"--log", WindowsPath(log)}));

    ASSERT_TRUE(run.Shown) << run.Result.Err;
    ASSERT_TRUE(run.Result.Finished) << run.Result.Err;
    EXPECT_EQ(run.Result.ExitCode, 130) << run.Result.Err;
    EXPECT_TRUE(Contains(run.Result.Out + run.Result.Err, StoppedDuringProgramText))
        << run.Result.Out << run.Result.Err;
    EXPECT_TRUE(unit.Unit.WaitForLog("aborted by the host", 10s)) << unit.Unit.Log();
    EXPECT_TRUE(Contains(ReadText(log), "\tinterrupted\t")) << ReadText(log);
}
