// The station window with simulated units on pseudo-terminals, each port's run a worker
// process of the console program: the tiles, the record log, Repeat with a unit replaced,
// Stop, a reset prompt cancelled on one port, a record that cannot be written, the signals.
#include "image/image.h"
#include "platform/comport.h"
#include "platform/deadline.h"
#include "platform/interrupt.h"
#include "records/store.h"
#include "station/trace.h"
#include "station/window/benchtotals.h"
#include "station/window/stationwindow.h"
#include "target/run.h"
#include "tests/cli/cli_process.h"
#include "tests/support/modem_lines.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStringList>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// Opens the record store at the path with a default wait setting and returns every row that a read
// with empty arguments gives, so tests can count the rows or look at them.
std::vector<TRecordRow> ReadRows(const std::string& path) {
    return OpenRecordStore(path, TRecordWait{})->Read({});
}

// The flash length that FlashWithImage gets with each expected image, so that a unit's whole flash
// can be compared byte for byte after a run.
constexpr std::size_t SampleFlashLength = 0x3E000;

// Waits, running the event loop, until done() holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
    // The deadline is fixed once, before the first check, so the limit covers the whole wait
    // however many turns the loop takes.
    const TDeadline end = TDeadline::In(limit);
    // done() is checked before the first turn of the loop: a condition that already holds returns
    // true without running the event loop at all.
    while (!done()) {
        if (end.Expired())
            return false;
        // A fresh nested loop each turn runs the window's queued events, timers and worker output
        // for about 20 ms, then quits, so done() sees new state on each check.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class StationWindowTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any test, so every window in this process reads and writes
    // its remembered choices and default data under the same temporary folders.
    static void SetUpTestSuite() {
        // Remembered choices go to a folder of the tests' own, never the user's.
        static TTempDir home;
        // Qt's standard locations on Linux follow these XDG variables, so the config and data
        // folders resolve inside the temporary folder.
        qputenv("XDG_CONFIG_HOME", home.File("config").c_str());
        qputenv("XDG_DATA_HOME", home.File("data").c_str());
        // The application name becomes part of those locations, which keeps this suite's files
        // apart from any other program's under the same folders.
        QCoreApplication::setApplicationName("dv-station-window-test");
    }

    // Builds a window on the sample release with the given ports. repeat and boot map onto the
    // options, and the log goes to this test's Log. adjust runs last, so it can override any of
    // these defaults.
    std::unique_ptr<TStationWindow> MakeWindow(
        const std::vector<std::string>& ports, bool repeat = false, bool boot = false,
        const std::function<void(TStationWindowOptions&)>& adjust = {}) {
        TStationWindowSetup setup;
        setup.Options.Release = SamplePackagePath();
        setup.Options.Ports = ports;
        setup.Options.Boot = boot ? TBootChoice::Boot : TBootChoice::NoBoot;
        setup.Options.Repeat = repeat;
        setup.Options.LogFile = Log;
        if (adjust)
            adjust(setup.Options);
        // Each port's run is a worker process of the console program, and Report uses the report
        // program; both are fixed here so the window never looks for them elsewhere.
        setup.WorkerProgram = CliPath();
        setup.ReportProgram = DV_REPORT_PATH;
        // The window's Report hands its page to this callback, which only stores it in
        // OpenedReport for the test to check.
        setup.OpenReport = [this](const std::string& page) { OpenedReport = page; };
        auto window = std::make_unique<TStationWindow>(setup);
        window->show();
        return window;
    }

    // Tiles are found by object name "tile:" plus the port exactly as it was given, so a link path
    // and its target name different tiles.
    static QWidget* Tile(TStationWindow& window, const std::string& port) {
        return window.findChild<QWidget*>(QString::fromStdString("tile:" + port));
    }
    // Returns nullptr when the port has no tile; the helpers below dereference the result
    // directly, so they are used only on ports the window was given.
    static QLabel* Part(TStationWindow& window, const std::string& port, const char* name) {
        QWidget* tile = Tile(window, port);
        return tile ? tile->findChild<QLabel*>(name) : nullptr;
    }
    static std::string Outcome(TStationWindow& window, const std::string& port) {
        return Part(window, port, "outcome")->text().toStdString();
    }
    static std::string Tone(TStationWindow& window, const std::string& port) {
        // The "tone" dynamic property on the outcome label holds the tile's verdict class, such as
        // "good", "bad" or "unavailable".
        return Part(window, port, "outcome")->property("tone").toString().toStdString();
    }
    static std::string Counts(TStationWindow& window, const std::string& port) {
        return Part(window, port, "counts")->text().toStdString();
    }
    static void Click(TStationWindow& window, const char* button) {
        window.findChild<QPushButton*>(button)->click();
    }
    // A window is idle once Running() turns false, that is, once every port's run has ended.
    static bool Idle(const TStationWindow& window) { return !window.Running(); }
    static QProgressBar* Progress(TStationWindow& window, const std::string& port) {
        return Tile(window, port)->findChild<QProgressBar*>("progress");
    }
    // Every text the tile shows.
    static std::string TileTexts(TStationWindow& window, const std::string& port) {
        std::string texts;
        // Hidden labels are skipped, so a stale text that is still set on a hidden label does not
        // count as shown.
        for (const QLabel* label : Tile(window, port)->findChildren<QLabel*>())
            if (label->isVisible())
                texts += label->text().toStdString() + "\n";
        return texts;
    }
    // What a tile shows at each turn of the event loop until the window is idle: the step,
    // and the bar's value when it shows.
    static std::vector<std::string> WatchTile(TStationWindow& window, const std::string& port) {
        std::vector<std::string> seen;
        // Samples at each turn until idle and appends a state only when it differs from the last
        // one, so the result is the ordered list of distinct states, such as "Programming FLASH...
        // 40%".
        WaitUntil([&] {
            QProgressBar* bar = Progress(window, port);
            std::string state = Part(window, port, "step")->text().toStdString();
            if (bar->isVisible())
                state += " " + std::to_string(bar->value()) + "%";
            if (seen.empty() || seen.back() != state)
                seen.push_back(state);
            return Idle(window);
        });
        return seen;
    }

    // Dir must be declared before Log: members are initialised in declaration order, and Log's
    // default path is built from Dir.
    TTempDir Dir;
    std::string Log = Dir.File("records.log");
    // The page the window's Report opened.
    std::string OpenedReport;
};

TEST_F(StationWindowTest, FourPortsOneFailingShowEachOutcomeAndRecordFourWholeLines) {
    // Four simulated units on pseudo-terminals; the fourth is given the erase fault, and it sits
    // third in the port list so the failure is not simply the last tile.
    TUnitProcess a, b, c;
    TUnitProcess failing({"--fault", "erase-fail"});
    const std::vector<std::string> ports = {a.Port(), b.Port(), failing.Port(), c.Port()};
    auto window = MakeWindow(ports);
    for (const std::string& port : ports)
        ASSERT_NE(Tile(*window, port), nullptr) << port;
    EXPECT_EQ(window->findChild<QLabel*>("releaseTitle")->text().toStdString(),
              "<b>Daltoven Sample Release 1.0</b>");

    // Start has to put the window into Running at once: the assertion comes before any event loop
    // has run.
    Click(*window, "start");
    ASSERT_TRUE(window->Running());
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));

    for (const std::string& port : {a.Port(), b.Port(), c.Port()}) {
        EXPECT_EQ(Outcome(*window, port), "Programmed: Unit Successfully Programmed!");
        EXPECT_EQ(Tone(*window, port), "good");
        // Each tile counts only its own port: one unit each, whatever the other ports did.
        EXPECT_EQ(Counts(*window, port), "1 unit, 1 programmed, 0 not");
        EXPECT_FALSE(Part(*window, port, "lastUnit")->text().isEmpty());
    }
    EXPECT_EQ(Outcome(*window, failing.Port()), "Failed: Erase Failed: Device Failure.");
    EXPECT_EQ(Tone(*window, failing.Port()), "bad");
    EXPECT_EQ(Counts(*window, failing.Port()), "1 unit, 0 programmed, 1 not");
    // The bench line sums every tile: 3 programmed plus 1 failed makes 4 units, and it names the
    // failing port.
    EXPECT_EQ(window->findChild<QLabel*>("totals")->text().toStdString(),
              "Bench: 4 units, 3 programmed, 1 not; failed on " + failing.Port());

    const std::string log = ReadText(Log);
    const std::vector<std::string> records = Lines(log);
    ASSERT_EQ(records.size(), 4u) << log;
    // The file must end in a newline, so no record is left half-written.
    EXPECT_EQ(log.back(), '\n');
    for (const std::string& record : records)
        EXPECT_EQ(std::count(record.begin(), record.end(), '\t'), 6) << record;
    // The record ends with the SHA-256 of the image the unit was sent.
    const std::string sha = ImageSha256Hex(PackageImage(SamplePackagePath()));
    // The failed record holds, in order, the port, release title, result word, message, unit
    // identity and image hash, each between tabs, with the hash last.
    EXPECT_TRUE(Contains(log, "\t" + failing.Port() +
                                  "\tDaltoven Sample Release 1.0\tfailed\tErase Failed: Device "
                                  "Failure.\tH8/3664F unit sim\t" + sha + "\n"))
        << log;
    // Stopping the sim returns its flash, which must equal the package image placed into a flash
    // of SampleFlashLength.
    EXPECT_EQ(a.StopAndReadFlash(), FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength));

    // Not every unit was programmed: the program ends with 1, and closing asks nothing.
    EXPECT_EQ(window->ExitCode(), 1);
    // close() returns true because nothing is running any more, so no question is shown.
    EXPECT_TRUE(window->close());
}

TEST_F(StationWindowTest, RepeatProgramsTheNextUnitOnlyOnThePortWhoseUnitWasReplaced) {
    TUnitProcess first, other, next;
    // Ports are given as symlinks in the test's folder, so the test can swap which pseudo-terminal
    // a port name leads to while the window keeps the same name.
    const std::string replaced = Dir.File("ttyBench0");
    const std::string kept = Dir.File("ttyBench1");
    ASSERT_EQ(::symlink(first.Port().c_str(), replaced.c_str()), 0);
    ASSERT_EQ(::symlink(other.Port().c_str(), kept.c_str()), 0);
    // repeat is true: after each unit a port waits for the next one instead of ending.
    auto window = MakeWindow({replaced, kept}, true);
    Click(*window, "start");
    const auto waiting = [&](const std::string& port) {
        return Part(*window, port, "step")->text().startsWith("Waiting for the next unit");
    };
    // Both ports have to reach the waiting state before the link is swapped; otherwise the swap
    // could land mid-run.
    ASSERT_TRUE(WaitUntil([&] { return waiting(replaced) && waiting(kept); }));

    // The next unit's adapter: the link goes and comes back leading to another unit.
    ASSERT_EQ(::unlink(replaced.c_str()), 0);
    ASSERT_EQ(::symlink(next.Port().c_str(), replaced.c_str()), 0);
    // Two units on the replaced port: the first unit and then the next one, both programmed.
    ASSERT_TRUE(WaitUntil([&] { return Counts(*window, replaced) == "2 units, 2 programmed, 0 not"; }));
    ASSERT_TRUE(WaitUntil([&] { return waiting(replaced); }));
    // The kept port's link never changed, so it stays at one unit and is not programmed again.
    EXPECT_EQ(Counts(*window, kept), "1 unit, 1 programmed, 0 not");
    EXPECT_TRUE(window->Running());

    // Stop while every port waits: no run to end, every unit programmed.
    Click(*window, "stop");
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));
    // Three records: first and other, then next on the replaced port.
    EXPECT_EQ(Lines(ReadText(Log)).size(), 3u);
    // Exit code 0 because every unit that was run on was programmed and no run was interrupted.
    EXPECT_EQ(window->ExitCode(), 0);
    EXPECT_EQ(next.StopAndReadFlash(),
              FlashWithImage(PackageImage(SamplePackagePath()), SampleFlashLength));
}

TEST_F(StationWindowTest, StopDuringRunsEndsEachRunAndEachTileSaysSo) {
    // At the line's own speed a unit takes long enough to be stopped mid-transfer.
    TUnitProcess a({"--wire-timing"}), b({"--wire-timing"}), c({"--wire-timing"});
    const std::vector<std::string> ports = {a.Port(), b.Port(), c.Port()};
    auto window = MakeWindow(ports, true);
    Click(*window, "start");
    const auto programming = [&](const std::string& port) {
        return Part(*window, port, "step")->text() == "Programming FLASH..." &&
               Tile(*window, port)->findChild<QProgressBar*>("progress")->value() > 0;
    };
    // Stop is clicked only once every port shows the programming step with a bar above zero, so
    // each run is interrupted mid-transfer, not before it starts.
    ASSERT_TRUE(WaitUntil([&] { return std::all_of(ports.begin(), ports.end(), programming); }));
    Click(*window, "stop");
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));

    for (const std::string& port : ports) {
        EXPECT_EQ(Outcome(*window, port), "Stopped: " + std::string(StoppedDuringProgramText) + ".");
        EXPECT_EQ(Tone(*window, port), "bad");
        // Each port must be free again after the stop, so the worker that ran on it no longer
        // holds it.
        ExpectPortReleased(port);
    }
    const std::vector<std::string> records = Lines(ReadText(Log));
    // One record per interrupted run, each with the result word "interrupted" and the
    // stopped-during-program text.
    ASSERT_EQ(records.size(), 3u);
    for (const std::string& record : records)
        EXPECT_TRUE(Contains(record, "\tinterrupted\t" + std::string(StoppedDuringProgramText) + ".\t"))
            << record;
    // Repeat starts nothing after a stop; the units stopped were not programmed.
    EXPECT_EQ(window->ExitCode(), 1);
}

TEST_F(StationWindowTest, ClosingWhileRunningAsksThenStopsEveryRunAndCloses) {
    // Slow units keep both runs going while the close question is answered.
    TUnitProcess a({"--wire-timing"}), b({"--wire-timing"});
    auto window = MakeWindow({a.Port(), b.Port()});
    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] { return Part(*window, b.Port(), "step")->text() == "Programming FLASH..."; }));

    const auto ask = [&] {
        // close() is refused while runs are going, and the question box is shown instead.
        EXPECT_FALSE(window->close());
        auto* question = window->findChild<QMessageBox*>("closeQuestion");
        // The question may appear on a later turn of the event loop, so visibility is waited for
        // rather than checked at once.
        EXPECT_TRUE(question && WaitUntil([&] { return question->isVisible(); }));
        return question;
    };
    // No: nothing stops.
    QMessageBox* question = ask();
    ASSERT_NE(question, nullptr);
    // Answering No dismisses the question and leaves the window open with its runs going.
    question->button(QMessageBox::No)->click();
    EXPECT_FALSE(question->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Running());

    question = ask();
    ASSERT_NE(question, nullptr);
    // Answering Yes stops every run; the window then hides itself once they have ended, which the
    // wait below detects.
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->Running());
    // Each stopped run still writes its record, so both ports have one line.
    EXPECT_EQ(Lines(ReadText(Log)).size(), 2u);
    EXPECT_EQ(window->ExitCode(), 1);
}

TEST_F(StationWindowTest, SigtermStopsEveryRunAndEndsWithItsExitCode) {
    TUnitProcess a({"--wire-timing"}), b({"--wire-timing"});
    auto window = MakeWindow({a.Port(), b.Port()});
    // The watch is handed to the window before the signal is sent, so the SIGTERM reaches the
    // window.
    TInterruptWatch watch;
    window->WatchSignals(watch);
    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] { return Part(*window, a.Port(), "step")->text() == "Programming FLASH..."; }));
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
    // The exit code follows the usual convention of 128 plus the signal number.
    EXPECT_EQ(window->ExitCode(), 128 + SIGTERM);
    for (const std::string& port : {a.Port(), b.Port()})
        EXPECT_TRUE(Contains(Outcome(*window, port), "Stopped: ")) << Outcome(*window, port);
    EXPECT_EQ(Lines(ReadText(Log)).size(), 2u);
}

TEST_F(StationWindowTest, AResetPromptIsCancelledOnItsOwnPortAlone) {
    // This unit answers no user method, and boot is true, so its port ends up asking for a reset
    // by hand; the other unit programs normally.
    TUnitProcess silent({"--no-user-method"});
    TUnitProcess good;
    auto window = MakeWindow({silent.Port(), good.Port()}, false, true);
    Click(*window, "start");
    QWidget* prompt = Tile(*window, silent.Port())->findChild<QWidget*>("resetPrompt");
    ASSERT_TRUE(WaitUntil([&] { return prompt->isVisible(); }));
    EXPECT_EQ(Part(*window, silent.Port(), "resetPromptText")->text(), "Reset the Unit");
    // The cancel button belongs to the silent unit's tile, so only that port's run is cancelled.
    Tile(*window, silent.Port())->findChild<QPushButton*>("cancelPort")->click();
    // A shorter limit than the default; on failure the outcomes, step and detail are printed to
    // show where the runs stood.
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }, 30s))
        << Outcome(*window, silent.Port()) << " / " << Outcome(*window, good.Port()) << " / "
        << Part(*window, silent.Port(), "step")->text().toStdString() << " / "
        << Part(*window, silent.Port(), "detail")->text().toStdString();

    EXPECT_EQ(Outcome(*window, silent.Port()), "Stopped: Connect Cancelled by User.");
    EXPECT_FALSE(prompt->isVisible());
    // The other port's run goes on to a full programming, so cancelling one port did not stop the
    // station.
    EXPECT_EQ(Outcome(*window, good.Port()), "Programmed: Unit Successfully Programmed!");
}

// Each port resets its own blank unit through the cable at once; only the tile whose unit the
// cable cannot reset (not wired) asks for a press.
TEST_F(StationWindowTest, ATileAsksForAPressOnlyWhenTheCableCannotResetItsUnit) {
    // Declared before the units and the window, so the workers' pseudo-terminals already have
    // modem lines when the runs open them, and they keep them until every unit is gone.
    const TModemLinesForChildren modemLines; // the workers' ptys get modem lines
    // The two wired units name a reset line and a mode line; the unwired unit names neither, so
    // the cable's sequence cannot reset it.
    const std::vector<std::string> wired = {"--no-user-method", "--reset-line", "rts",
                                            "--mode-line", "dtr"};
    TUnitProcess first(wired), second(wired);
    TUnitProcess unwired({"--no-user-method", "--reset-after", "101"});
    auto window = MakeWindow({first.Port(), second.Port(), unwired.Port()}, false, true,
                             [](TStationWindowOptions& options) {
                                 // The reset sequence is replaced in the options so the station
                                 // drives the cable reset itself.
                                 options.ResetSequence = "D0|R1|W0.1|D1|R0|W0.05|D0";
                             });
    // A prompt may be visible only for a while, so any moment it was seen is remembered, not just
    // the end state.
    std::map<std::string, bool> asked;
    // The steps each tile showed: the reset through the cable, and why it fell back.
    std::map<std::string, QStringList> steps;
    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] {
        for (const TUnitProcess* unit : {&first, &second, &unwired}) {
            if (Tile(*window, unit->Port())->findChild<QWidget*>("resetPrompt")->isVisible())
                asked[unit->Port()] = true;
            const QString step = Part(*window, unit->Port(), "step")->text();
            // Only distinct step texts are kept, in the order they first appeared on each tile.
            if (!steps[unit->Port()].contains(step))
                steps[unit->Port()] << step;
        }
        return Idle(*window);
    }));
    // Every port tries the cable reset first, the unwired one included.
    for (const TUnitProcess* unit : {&first, &second, &unwired})
        EXPECT_TRUE(steps[unit->Port()].contains("Resetting the unit through the cable..."))
            << steps[unit->Port()].join(" / ").toStdString();
    // The unwired unit does not answer after the sequence, so its tile falls back and asks for a
    // press by hand.
    EXPECT_TRUE(steps[unwired.Port()].contains(
        "Reset through the cable failed (the unit did not answer the wake-up string after the "
        "reset sequence): reset the unit by hand"))
        << steps[unwired.Port()].join(" / ").toStdString();
    // All three end programmed: the unwired unit through the press, the others through the cable
    // alone.
    for (const TUnitProcess* unit : {&first, &second, &unwired})
        EXPECT_EQ(Outcome(*window, unit->Port()), "Programmed: Unit Successfully Programmed!")
            << unit->Port();
    EXPECT_FALSE(asked[first.Port()]);
    EXPECT_FALSE(asked[second.Port()]);
    EXPECT_TRUE(asked[unwired.Port()]);
    // Each wired unit's own log has to show the reset released while the mode pin was asserted,
    // the order the sequence sets.
    for (TUnitProcess* unit : {&first, &second})
        EXPECT_TRUE(unit->WaitForLog("reset pin released with the mode pin asserted", 5s));
}

TEST_F(StationWindowTest, ARecordThatCannotBeWrittenStopsTheStationWithItsMessage) {
    TUnitProcess a, b;
    // Log is set before MakeWindow reads it, to a file inside a folder that can be removed
    // mid-run.
    Log = Dir.File("records/records.log");
    auto window = MakeWindow({a.Port(), b.Port()}, true);
    Click(*window, "start");
    // The record's folder goes away while the units are programmed.
    std::filesystem::remove_all(Dir.File("records"));
    // Although repeat is true, the failed record stops the station, so the window does become
    // idle.
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));

    const QLabel* message = window->findChild<QLabel*>("stationMessage");
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().startsWith("The station has stopped: the record of the unit on "))
        << message->text().toStdString();
    EXPECT_TRUE(message->text().contains("Cannot open the log")) << message->text().toStdString();
    // Besides the station message, the window creates a message box for the lost record.
    EXPECT_NE(window->findChild<QMessageBox*>("recordLostMessage"), nullptr);
    // Both ports' outcomes say their records were not written, even though the units themselves
    // were run.
    for (const std::string& port : {a.Port(), b.Port()}) {
        EXPECT_TRUE(Contains(Outcome(*window, port), "Not recorded: Cannot open the log"))
            << Outcome(*window, port);
        EXPECT_EQ(Tone(*window, port), "bad");
    }
    EXPECT_EQ(window->ExitCode(), 1);
}

TEST_F(StationWindowTest, ALogThatMustNotBeWrittenIsRefusedAtStart) {
    TUnitProcess unit;
    const std::vector<std::uint8_t> image(128, 0x5A);
    WriteFile(Dir.File("firmware.bin"), image);
    // A relative link next to the image, so the second case names the image only through the link.
    std::filesystem::create_symlink("firmware.bin", Dir.File("to-firmware.bin"));
    // A trace file path for this port inside the traces folder; the third case uses it as the log
    // too.
    const std::string trace = TraceFilePath(Dir.File("traces"), unit.Port());
    struct TCase {
        std::string Log;
        std::string TraceDir;
        std::string Message;
    };
    const TCase cases[] = {
        {Dir.File(""), "", "--log " + Dir.File("") + " is not a regular file"},
        // The image sent, by a link: the records would overwrite the firmware.
        {Dir.File("to-firmware.bin"), "",
         "--log " + Dir.File("to-firmware.bin") + " names the image " + Dir.File("firmware.bin")},
        {trace, Dir.File("traces"), "--log and --trace name the same file: " + trace},
    };
    // A new window is made for each case, after Log is set, because MakeWindow takes the log path
    // from Log.
    for (const TCase& c : cases) {
        Log = c.Log;
        auto window = MakeWindow({unit.Port()}, false, false, [&](TStationWindowOptions& options) {
            options.Image = Dir.File("firmware.bin");
            options.ImageRules.Format = ImageFormatFromName("binary");
            options.TraceDir = c.TraceDir;
        });
        Click(*window, "start");
        // Each check happens at Start, so the window never begins running.
        EXPECT_FALSE(window->Running()) << c.Message;
        const QLabel* message = window->findChild<QLabel*>("stationMessage");
        EXPECT_EQ(message->text().toStdString(), "Not started: " + c.Message);
        // In every case the image is left byte for byte unchanged, the link case included.
        EXPECT_EQ(ReadText(Dir.File("firmware.bin")), std::string(image.begin(), image.end()));
    }
    // The unit's own log stays empty over all three cases: no case ever talked to it.
    EXPECT_EQ(unit.Log(), "") << "the unit heard the station";
}

TEST_F(StationWindowTest, TwoTickedNamesOfOnePortAreRefusedAsTheConsoleRefusesThem) {
    TUnitProcess unit;
    const std::string link = Dir.File("ttyBench0");
    // A link and the pseudo-terminal it leads to are two names of one port.
    ASSERT_EQ(::symlink(unit.Port().c_str(), link.c_str()), 0);
    auto window = MakeWindow({unit.Port(), link});
    Click(*window, "start");
    EXPECT_FALSE(window->Running());
    EXPECT_EQ(window->findChild<QLabel*>("stationMessage")->text().toStdString(),
              "Not started: the port " + link + " is given twice");
}

TEST(StationWindowProgram, VersionSaysTheProgramAndItsVersion) {
    // The station program is started as its own process, not as a window in this test.
    const auto process = StartProcess(DV_STATION_PATH, {"--version"});
    const TProcessResult result = Finish(*process, 30s);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out, ProgramVersionText("daltoven-flash-station"));
}

TEST(StationWindowProgram, AWrongCommandLineEndsWithUsageError) {
    // Giving --boot and --no-boot together is a command-line error.
    const auto process = StartProcess(DV_STATION_PATH, {"--boot", "--no-boot"});
    const TProcessResult result = Finish(*process, 30s);
    // Exit code 2 marks a usage error; the reason is written to standard error.
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, "--boot and --no-boot exclude each other")) << result.Err;
}

TEST_F(StationWindowTest, VerifyOnlyWithAGivenImageShowsMatchesAndDiffersAndRecordsItsSha256) {
    // A raw binary of two transfer blocks: placed at flash start as it is.
    std::vector<std::uint8_t> image(256);
    // i*7+1 truncated to a byte gives a pattern with no long runs of one value, so a flipped byte
    // is not masked by identical neighbours.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    WriteFile(Dir.File("firmware.bin"), image);
    // held is the flash a unit would have with the image written in it; off differs from it in one
    // bit.
    const std::vector<std::uint8_t> held = FlashWithImage(image, SampleFlashLength);
    std::vector<std::uint8_t> off = held;
    // With 256 bytes in two transfer blocks, each block is 128 bytes; 0x90 is 144, 16 bytes into
    // the second block, which starts at 0x80, the address the outcome reports.
    off[0x90] ^= 0x01; // in the second block
    WriteFile(Dir.File("held.bin"), held);
    WriteFile(Dir.File("off.bin"), off);
    // Each unit starts with its flash read from the file given, so one holds the image and the
    // other differs by one bit.
    TUnitProcess holding({"--flash-in", Dir.File("held.bin")});
    TUnitProcess differing({"--flash-in", Dir.File("off.bin")});
    auto window = MakeWindow({holding.Port(), differing.Port()}, false, false,
                             [&](TStationWindowOptions& options) {
                                 options.VerifyOnly = true;
                                 options.Image = Dir.File("firmware.bin");
                             });
    // The VerifyOnly option is reflected in the mode box before anything is started.
    EXPECT_EQ(window->findChild<QComboBox*>("mode")->currentText(), "Verify only");

    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));
    EXPECT_EQ(Outcome(*window, holding.Port()), "Matches: Unit Matches the Release");
    EXPECT_EQ(Tone(*window, holding.Port()), "good");
    EXPECT_EQ(Outcome(*window, differing.Port()),
              "Differs: Verify Failed at address 0x00000080 (128).");
    EXPECT_EQ(Part(*window, differing.Port(), "detail")->text().toStdString(),
              "The unit refused the block at flash address 0x00002080");
    EXPECT_TRUE(Part(*window, holding.Port(), "detail")->text().isEmpty());
    EXPECT_EQ(Tone(*window, differing.Port()), "bad");
    // In verify-only mode the counts speak of matches and differs instead of programmed and not.
    EXPECT_EQ(Counts(*window, differing.Port()), "1 unit, 0 matches, 1 differs");
    EXPECT_EQ(window->findChild<QLabel*>("totals")->text().toStdString(),
              "Bench: 2 units, 1 matches, 1 differs; differs or failed on " + differing.Port());

    const std::string sha = ImageSha256Hex(image);
    const std::string log = ReadText(Log);
    EXPECT_TRUE(Contains(log, "\t" + holding.Port() + "\tDaltoven Sample Release 1.0\tmatches\t"))
        << log;
    EXPECT_TRUE(Contains(log, "\t" + differing.Port() + "\tDaltoven Sample Release 1.0\tdiffers\t"))
        << log;
    // Every record ends with the SHA-256 of the given image, whichever way the check went.
    for (const std::string& record : Lines(log))
        EXPECT_TRUE(record.ends_with("\t" + sha)) << record;
    // Checked, not written: neither unit's flash changed.
    EXPECT_EQ(holding.StopAndReadFlash(), held);
    EXPECT_EQ(differing.StopAndReadFlash(), off);
    // Exit code 1 because one unit differs.
    EXPECT_EQ(window->ExitCode(), 1);
}

TEST_F(StationWindowTest, AnImageThatCannotBePlacedKeepsStartOffAndSaysWhy) {
    TUnitProcess unit;
    auto window = MakeWindow({unit.Port()}, false, false, [&](TStationWindowOptions& options) {
        // The file does not exist, so the image cannot be placed.
        options.Image = Dir.File("missing.mot");
    });
    // Start is disabled at once, before any click, and the SHA-256 label names the missing file
    // instead of a hash.
    EXPECT_FALSE(window->findChild<QPushButton*>("start")->isEnabled());
    EXPECT_TRUE(Contains(window->findChild<QLabel*>("imageSha256")->text().toStdString(),
                         Dir.File("missing.mot")));
    EXPECT_TRUE(window->ReleasePath().empty());
}

TEST_F(StationWindowTest, APortGoneAtStartIsShownAsUnavailableAndIsNoUnit) {
    TUnitProcess unit;
    // The path is never created, so this port is missing when Start is clicked.
    const std::string gone = Dir.File("ttyGone");
    auto window = MakeWindow({unit.Port(), gone});
    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));

    EXPECT_EQ(Tone(*window, gone), "unavailable");
    EXPECT_TRUE(Outcome(*window, gone).starts_with("Unavailable: ")) << Outcome(*window, gone);
    // A missing port holds no unit: its tile counts nothing and shows no bar.
    EXPECT_EQ(Counts(*window, gone), "0 units, 0 programmed, 0 not");
    EXPECT_FALSE(Progress(*window, gone)->isVisible());
    // No line of the console's list of the ports that are there.
    const std::string texts = TileTexts(*window, gone);
    // The tile must not list the ports that are present, so each of them is checked as a whole
    // line in its texts.
    for (const std::string& port : EnumComPorts())
        EXPECT_FALSE(Contains(texts, "\n" + port + "\n")) << texts;
    EXPECT_TRUE(Part(*window, gone, "detail")->text().isEmpty());
    // The totals count the one unit that was present and name the missing port apart.
    EXPECT_EQ(window->findChild<QLabel*>("totals")->text().toStdString(),
              "Bench: 1 unit, 1 programmed, 0 not; 1 port unavailable (" + gone + ")");
    // The record says what happened, as the console's does; nothing was programmed there.
    EXPECT_TRUE(Contains(ReadText(Log), "\t" + gone + "\tDaltoven Sample Release 1.0\tport-unavailable\t"));
    // Exit code 1 even though the only unit present was programmed: the unavailable port alone
    // rules out success.
    EXPECT_EQ(window->ExitCode(), 1);
}

TEST_F(StationWindowTest, AFailureAfterTheEraseIsAFailureWithNoBarLeftBehind) {
    TUnitProcess failing({"--fault", "erase-fail"});
    auto window = MakeWindow({failing.Port()});
    Click(*window, "start");
    // Collects the tile's distinct states over the whole run, so that a bar briefly shown at 100%
    // is caught.
    const std::vector<std::string> seen = WatchTile(*window, failing.Port());
    const std::string steps = testing::PrintToString(seen);

    EXPECT_EQ(Outcome(*window, failing.Port()), "Failed: Erase Failed: Device Failure.");
    EXPECT_EQ(Tone(*window, failing.Port()), "bad");
    // After the failure the step goes back to Idle and the bar is hidden; the failure is shown
    // only in the outcome.
    EXPECT_EQ(Part(*window, failing.Port(), "step")->text(), "Idle");
    EXPECT_FALSE(Progress(*window, failing.Port())->isVisible()) << steps;
    EXPECT_TRUE(Part(*window, failing.Port(), "detail")->text().isEmpty());
    // Connecting has no progress to show: never a full bar for it.
    for (const std::string& state : seen)
        EXPECT_FALSE(state.starts_with("Connecting") && state.ends_with("100%")) << steps;
    EXPECT_EQ(window->findChild<QLabel*>("totals")->text().toStdString(),
              "Bench: 1 unit, 0 programmed, 1 not; failed on " + failing.Port());
}

TEST_F(StationWindowTest, AUnitProgrammedAfterAFailedUserMethodShowsNothingStale) {
    // No user method, and boot is true; the unit's reset option is given as the sim takes it.
    TUnitProcess unit({"--no-user-method", "--reset-after", "1"});
    auto window = MakeWindow({unit.Port()}, false, true);
    Click(*window, "start");
    QLabel* detail = Part(*window, unit.Port(), "detail");
    std::string said;
    // Keeps the last non-empty detail seen during the run, because the tile clears it before the
    // run ends.
    ASSERT_TRUE(WaitUntil([&] {
        if (!detail->text().isEmpty())
            said = detail->text().toStdString();
        return Idle(*window);
    }));
    EXPECT_EQ(said, "The user method failed: trying the boot method");

    EXPECT_EQ(Outcome(*window, unit.Port()), "Programmed: Unit Successfully Programmed!");
    EXPECT_EQ(Tone(*window, unit.Port()), "good");
    const std::string texts = TileTexts(*window, unit.Port());
    // None of the texts from the failed user method may still be shown once the unit has been
    // programmed.
    for (const char* stale : {"User Connect Method Failed", "(--boot)", "Try Boot Method"})
        EXPECT_FALSE(Contains(texts, stale)) << texts;
    EXPECT_FALSE(Progress(*window, unit.Port())->isVisible());
}

TEST_F(StationWindowTest, FourTilesFitTheWindowOnACommonScreen) {
    TUnitProcess a, b, c, d;
    const std::vector<std::string> ports = {a.Port(), b.Port(), c.Port(), d.Port()};
    auto window = MakeWindow(ports);
    // 1366x768 less a panel.
    window->resize(OpeningWindowSize(QSize(1366, 728)));
    WaitUntil([] { return true; });
    const QWidget* viewport = window->findChild<QScrollArea*>("tileArea")->viewport();
    for (const std::string& port : ports) {
        const QWidget* tile = Tile(*window, port);
        // Each tile's rectangle is mapped into the scroll area's viewport; containment there means
        // it is visible without scrolling.
        const QRect shown(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
        EXPECT_TRUE(viewport->rect().contains(shown)) << port;
    }
}

TEST_F(StationWindowTest, TheTraceFolderIsChosenInTheWindow) {
    TUnitProcess unit;
    auto window = MakeWindow({unit.Port()});
    const std::string traces = Dir.File("traces");
    // The trace folder is typed into the window's field, not set in the options, so Start must
    // read it from the field.
    window->findChild<QLineEdit*>("traceDir")->setText(QString::fromStdString(traces));
    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));
    EXPECT_EQ(Outcome(*window, unit.Port()), "Programmed: Unit Successfully Programmed!");
    // The trace file for this port under that folder exists and is not empty.
    EXPECT_TRUE(std::filesystem::file_size(TraceFilePath(traces, unit.Port())) > 0);
}

TEST(BenchTotals, NameThePortsThatFailedAndGiveARateOnlyOverEnoughUnits) {
    // Builds a record with just the port, exit code and unavailable flag set.
    const auto unit = [](const char* port, int exitCode, bool away = false) {
        TUnitRecord record;
        record.Port = port;
        record.ExitCode = exitCode;
        record.PortUnavailable = away;
        return record;
    };
    // Five records: A and D end 0, B ends 1 and then 130, and C ends 1 but its port was
    // unavailable.
    const std::vector<TUnitRecord> records = {unit("A", 0), unit("B", 1), unit("C", 1, true),
                                              unit("B", 130), unit("D", 0)};
    // C counts as an unavailable port, not as a unit, leaving 4 units; A and D are programmed, B's
    // two runs are not, and B is named once though it failed twice.
    EXPECT_EQ(BenchTotalsText(records, false).toStdString(),
              "Bench: 4 units, 2 programmed, 2 not; 1 port unavailable (C); failed on B");
    // Exactly UnitsForRate programmed records, the fewest that the rate is given over.
    const std::vector<TUnitRecord> ten(UnitsForRate, unit("A", 0));
    const std::int64_t hour = 3600 * 1000;
    // Five records are fewer than UnitsForRate, so no rate is given even over a full hour.
    EXPECT_EQ(UnitsPerHourText(records, hour).toStdString(), "");
    // UnitsForRate units over half an hour is twice that many per hour, which gives 20 here.
    EXPECT_EQ(UnitsPerHourText(ten, hour / 2).toStdString(), "20 units per hour");
}

} // namespace

TEST_F(StationWindowTest, RecordsGoToTheDefaultDatabaseAndReportOpensTheirPage) {
    TUnitProcess unit;
    const std::string missing = Dir.File("ttyMissing");
    // The default database sits in the station data folder, which lies under the suite's XDG data
    // folder.
    const std::string records = StationDataFolder() + "/records.sqlite";
    // Other tests in this process may already have written rows to the same database, so only the
    // rows added after this count are checked.
    const std::size_t before =
        QFileInfo::exists(QString::fromStdString(records)) ? ReadRows(records).size() : 0;
    auto window = MakeWindow({unit.Port(), missing});
    // The records label shows the database path before anything has run.
    EXPECT_TRUE(Contains(window->findChild<QLabel*>("records")->text().toStdString(), records));
    Click(*window, "start");
    ASSERT_TRUE(WaitUntil([&] { return Idle(*window); }));
    // The port that could not be opened held no unit.
    EXPECT_EQ(window->findChild<QLabel*>("totals")->text().toStdString(),
              "Bench: 1 unit, 1 programmed, 0 not; 1 port unavailable (" + missing + ")");
    const std::vector<TRecordRow> rows = ReadRows(records);
    // Two new rows: one for the unit, one for the port that could not be opened.
    ASSERT_EQ(rows.size(), before + 2);
    std::set<std::string> results;
    for (std::size_t i = before; i < rows.size(); ++i)
        results.insert(rows[i].Result);
    // The new rows' results are compared as a set, so their order does not matter.
    EXPECT_EQ(results, (std::set<std::string>{"programmed", "port-unavailable"}));

    Click(*window, "openReport");
    // The page reaches OpenReport only after the report has been made, so the test waits for it,
    // up to a minute.
    ASSERT_TRUE(WaitUntil([&] { return !OpenedReport.empty(); }, 60s));
    EXPECT_EQ(OpenedReport, StationDataFolder() + "/report.html");
    // The report page lists the release title in a table cell.
    EXPECT_TRUE(Contains(ReadText(OpenedReport), "<td>Daltoven Sample Release 1.0</td>"));
}
