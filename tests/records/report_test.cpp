// The report: its figures from a table of rows, and the page as a real browser draws it.
#include "records/sqlite.h"
#include "records/summary.h"
#include "platform/cmdline.h"
#include "tests/cli/cli_process.h"
#include "tests/records/records_rows.h"

#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;

namespace {

struct TRowCase {
    const char* Station;
    const char* Release;
    const char* Mode;
    const char* Result;
    const char* Step;
    double Seconds;
    const char* StartedAt;
};

// Two stations, two releases, a verify-only check apart, and a port that could not be opened.
const TRowCase Cases[] = {
    {"bench-1", "Release A", "program", "programmed", "", 10, "2026-12-10T08:05:00.000Z"},
    {"bench-1", "Release A", "program", "programmed", "", 12, "2026-12-10T08:20:00.000Z"},
    {"bench-1", "Release A", "program", "failed", "Erasing", 3, "2026-12-10T08:40:00.000Z"},
    {"bench-2", "Release A", "program", "programmed", "", 11, "2026-12-10T10:01:00.000Z"},
    {"bench-2", "Release B", "program", "failed", "Programming", 7, "2026-12-10T10:02:00.000Z"},
    {"bench-2", "Release B", "program", "failed", "Programming", 8, "2026-12-10T10:03:00.000Z"},
    {"bench-2", "Release B", "program", "interrupted", "Erasing", 2, "2026-12-10T10:04:00.000Z"},
    {"bench-2", "Release B", "verify-only", "matches", "", 5, "2026-12-10T10:05:00.000Z"},
    {"bench-2", "Release B", "verify-only", "differs", "Verifying", 5, "2026-12-10T10:06:00.000Z"},
    {"bench-2", "Release B", "program", "port-unavailable", "", 0, "2026-12-10T10:07:00.000Z"},
};

std::vector<TRecordRow> CaseRows() {
    std::vector<TRecordRow> rows;
    int number = 0;
    for (const TRowCase& c : Cases) {
        TRecordRow row = TestRow("r", ++number);
        row.Station = c.Station;
        row.ReleaseTitle = c.Release;
        row.Mode = c.Mode;
        row.Result = c.Result;
        row.FailedStep = c.Step;
        row.Message = std::string(c.Result) + " " + c.Step;
        row.Seconds = c.Seconds;
        row.StartedAt = c.StartedAt;
        row.EndedAt = c.StartedAt;
        rows.push_back(row);
    }
    return rows;
}

std::string ChromiumMissing() {
    return QStandardPaths::findExecutable("chromium").isEmpty()
               ? "chromium is not installed (scripts/bootstrap installs it)"
               : std::string();
}

// Chromium headless on the page, with nothing fetched and a profile of its own.
TProcessResult Chromium(const TTempDir& dir, const std::string& page, const std::string& what) {
    return Finish(*StartProcess(QStandardPaths::findExecutable("chromium").toStdString(),
                                {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                 "--no-first-run", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync",
                                 "--user-data-dir=" + dir.File("profile-" + what.substr(2, 6)),
                                 "--window-size=1000,1400", what, "file://" + page}),
                  90s);
}

} // namespace

TEST(RecordReport, FiguresCountUnitsByReleaseStationAndPortWithChecksAndPortsApart) {
    const TRecordSummary summary = SummarizeRecords(CaseRows());
    EXPECT_EQ(summary.Rows, 10u);
    EXPECT_EQ(summary.PortUnavailable, 1u);
    EXPECT_EQ(summary.Total.Units, 7u);
    EXPECT_EQ(summary.Total.Programmed, 3u);
    EXPECT_EQ(summary.Total.Interrupted, 1u);
    ASSERT_EQ(summary.ByRelease.size(), 2u);
    EXPECT_EQ(summary.ByRelease[0].Name, "Release A");
    EXPECT_EQ(summary.ByRelease[0].Units, 4u);
    EXPECT_DOUBLE_EQ(summary.ByRelease[0].Yield(), 0.75);
    EXPECT_EQ(summary.ByRelease[1].Units, 3u);
    EXPECT_EQ(summary.ByRelease[1].Programmed, 0u);
    ASSERT_EQ(summary.ByStation.size(), 2u);
    EXPECT_EQ(summary.ByStation[1].Units, 4u);
    EXPECT_EQ(summary.Verify.Checks, 2u);
    EXPECT_EQ(summary.Verify.Matches, 1u);
    EXPECT_EQ(summary.Verify.Differs, 1u);
    // 08h and 10h with an empty 09h between; the port that could not be opened is no unit.
    ASSERT_EQ(summary.PerHour.size(), 3u);
    EXPECT_EQ(summary.PerHour[0].Units, 3u);
    EXPECT_EQ(summary.PerHour[1].Units, 0u);
    EXPECT_EQ(summary.PerHour[2].Hour, "2026-12-10T10:00Z");
    EXPECT_EQ(summary.PerHour[2].Units, 6u);
    EXPECT_EQ(summary.PerHour[2].Good, 2u);
    ASSERT_GE(summary.FailedSteps.size(), 3u);
    EXPECT_EQ(summary.FailedSteps[0].Name, "Erasing");
    EXPECT_EQ(summary.FailedSteps[0].Count, 2u);
    EXPECT_EQ(summary.FailedSteps[1].Name, "Programming");
    EXPECT_EQ(summary.Time.Count, 3u);
    EXPECT_DOUBLE_EQ(summary.Time.Median, 11);
    EXPECT_DOUBLE_EQ(summary.Time.Longest, 12);
}

TEST(RecordReport, TheBrowserDrawsThePageWithTheFiguresOfTheRows) {
    DV_REQUIRE_INSTALLED(ChromiumMissing());
    TTempDir dir;
    const std::string records = dir.File("records.sqlite");
    {
        TSqliteStore store(records, TRecordWait{});
        for (const TRecordRow& row : CaseRows())
            store.Write(row);
    }
    const std::string page = dir.File("report.html");
    const TProcessResult report = Finish(
        *StartProcess(DV_REPORT_PATH, {"--records", records, "--since", "2026-12-10", "-o", page}),
        60s);
    ASSERT_EQ(report.ExitCode, 0) << report.Err;
    // Nothing is fetched: no script, no link, no source from elsewhere.
    const std::string html = ReadText(page);
    for (const char* fetch : {"<script", "<link", "src=", "http://", "https://", "@import"})
        EXPECT_FALSE(Contains(html, fetch)) << fetch;

    const TProcessResult dom = Chromium(dir, page, "--dump-dom");
    ASSERT_EQ(dom.ExitCode, 0) << dom.Err;
    const auto figure = [&dom](const std::string& id) {
        const QRegularExpression pattern("id=\"" + QString::fromStdString(id) + "\">([^<]*)<");
        return pattern.match(QString::fromStdString(dom.Out)).captured(1).toStdString();
    };
    EXPECT_EQ(figure("units"), "7");
    EXPECT_EQ(figure("yield"), "42.9%");
    EXPECT_EQ(figure("programmed"), "3");
    EXPECT_EQ(figure("checks"), "2");
    EXPECT_EQ(figure("port-unavailable"), "1");
    EXPECT_TRUE(Contains(dom.Out, "<tr><td>Release A</td><td>4</td><td>3</td><td>1</td><td>0</td>"
                                  "<td>75.0%</td></tr>"))
        << dom.Out;
    EXPECT_TRUE(Contains(dom.Out, "<tr><td>Erasing</td><td>2</td></tr>")) << dom.Out;

    const std::string png = dir.File("report.png");
    const TProcessResult shot = Chromium(dir, page, "--screenshot=" + png);
    ASSERT_EQ(shot.ExitCode, 0) << shot.Err;
    const QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull()) << shot.Err;
    std::size_t inked = 0;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            inked += qGray(pixel) < 200 ? 1 : 0;
            colours.insert(pixel);
        }
    const std::size_t looked = static_cast<std::size_t>(image.width() / 2) * (image.height() / 2);
    // Text, tables and bars: far from blank, and the charts' red and green are there.
    EXPECT_GT(inked, looked / 50) << inked << " of " << looked;
    const auto near = [&colours](QRgb wanted) {
        return std::any_of(colours.begin(), colours.end(), [wanted](QRgb c) {
            return std::abs(qRed(c) - qRed(wanted)) + std::abs(qGreen(c) - qGreen(wanted)) +
                       std::abs(qBlue(c) - qBlue(wanted)) <
                   24;
        });
    };
    EXPECT_TRUE(near(qRgb(0xc6, 0x28, 0x28)));
    EXPECT_TRUE(near(qRgb(0x2e, 0x7d, 0x32)));
}

TEST(RecordReport, HelpAndVersionAnswerBeforeAnyDatabaseIsNamed) {
    const TProcessResult version = RunProgramBytes(DV_REPORT_PATH, {"--version"});
    EXPECT_EQ(version.ExitCode, 0) << version.Err;
    EXPECT_EQ(version.Out, ProgramVersionText("daltoven-flash-report"));
    const TProcessResult help = RunProgramBytes(DV_REPORT_PATH, {"--records", "x", "--help"});
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_EQ(help.Out.rfind("Usage: daltoven-flash-report --records TARGET", 0), 0u) << help.Out;
}
