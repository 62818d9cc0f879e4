// daltoven-flash-report: what a records database says, as a page to look at or JSON.
#include "platform/cmdline.h"
#include "platform/output_file.h"
#include "records/store.h"
#include "records/summary.h"
#include "tools/report/report.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

const char* const ProgramName = "daltoven-flash-report";

const char* const HelpText =
    R"(Usage: daltoven-flash-report --records TARGET [--since TIME] [--until TIME]
                             [--release TITLE ...] [--station HOST ...] (-o FILE | --json)

Reads the units' records that stations wrote with --records and draws what they say: yield per
release, per station and per port; units per hour; the steps and messages that fail most; the
time per unit; verify-only checks apart from programming. Ports that could not be opened held
no unit and are counted apart.

  --records TARGET the records database: an SQLite file (a path, or sqlite:PATH) or a
                   PostgreSQL database (postgresql://... or libpq's "host=... dbname=...")
  --since TIME     only units started at or after TIME (ISO 8601, such as 2026-12-01 or
                   2026-12-01T06:00; UTC unless a zone is given)
  --until TIME     only units started before TIME
  --release TITLE  only units of this release (several times for several)
  --station HOST   only units of this station (several times for several)
  -o FILE          write the report to FILE: one HTML page with its charts inline, nothing
                   fetched from anywhere, readable on screen and printed (the file is replaced
                   whole, and only a regular file is)
  --json           write the figures as JSON instead (to FILE with -o, else to standard output)
  -h, --help       show this help and end
  --version        show the program's version and end

Exit code: 0 written, 1 the records could not be read or the report written, 2 wrong command
line.
)";

// The parsed options: Records is always set, and at least one of Output and Json is set.
// FilterText is the filter in words, passed to the report as part of its source.
struct TReportOptions {
    std::string Records;
    TRecordFilter Filter;
    std::string FilterText;
    std::string Output;
    bool Json = false;
};

// Returns empty when the option is absent, and empty means not set. A given time that cannot be
// parsed is a usage error that names the option.
std::string Time(const QCommandLineParser& parser, const QCommandLineOption& option) {
    if (!parser.isSet(option))
        return {};
    const std::string given = OptionValue(parser, option);
    const std::optional<std::string> time = ParseRecordTime(given);
    if (!time)
        throw EUsageError("--" + option.names().front().toStdString() + " \"" + given +
                          "\" is not a time (such as 2026-12-01 or 2026-12-01T06:00)");
    return *time;
}

TReportOptions ParseReportOptions(const TArguments& args) {
    const QCommandLineOption records{"records", {}, "TARGET"};
    const QCommandLineOption since{"since", {}, "TIME"};
    const QCommandLineOption until{"until", {}, "TIME"};
    const QCommandLineOption release{"release", {}, "TITLE"};
    const QCommandLineOption station{"station", {}, "HOST"};
    const QCommandLineOption output{"o", {}, "FILE"};
    const QCommandLineOption json{"json"};
    QCommandLineParser parser;
    parser.addOptions({records, since, until, release, station, output, json});
    ParseArguments(parser, args);
    // Positional arguments are refused.
    RejectPositionalArguments(parser);
    TReportOptions options;
    options.Records = OptionValue(parser, records);
    if (options.Records.empty())
        throw EUsageError("--records is required");
    options.Filter.Since = Time(parser, since);
    options.Filter.Until = Time(parser, until);
    options.Filter.Releases = OptionValues(parser, release);
    options.Filter.Stations = OptionValues(parser, station);
    options.Output = OptionValue(parser, output);
    options.Json = parser.isSet(json);
    // The HTML page needs a file, while JSON may go to standard output.
    if (options.Output.empty() && !options.Json)
        throw EUsageError("-o FILE is required for the page (or --json for the figures)");
    // Builds the filter text in the order since, until, releases, stations, joined by commas, as
    // in "since T, release A".
    const auto add = [&options](const std::string& text) {
        options.FilterText += (options.FilterText.empty() ? "" : ", ") + text;
    };
    if (!options.Filter.Since.empty())
        add("since " + options.Filter.Since);
    if (!options.Filter.Until.empty())
        add("until " + options.Filter.Until);
    for (const std::string& title : options.Filter.Releases)
        add("release " + title);
    for (const std::string& host : options.Filter.Stations)
        add("station " + host);
    // The output path is checked before any records are read, so a bad -o fails before the
    // database is opened.
    if (!options.Output.empty())
        CheckReplaceable(options.Output);
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // The arguments without the program's own name.
    const TArguments args(argv + 1, argv + argc);
    // Help and version are answered before QCoreApplication is made and before the other options
    // are parsed.
    switch (InfoAsked(args)) {
    case TInfoRequest::Help:
        std::fputs(HelpText, stdout);
        return ExitOk;
    case TInfoRequest::Version:
        std::fputs(ProgramVersionText(ProgramName).c_str(), stdout);
        return ExitOk;
    case TInfoRequest::None:
        break;
    }
    QCoreApplication app(argc, argv);
    TReportOptions options;
    try {
        options = ParseReportOptions(args);
    } catch (const EUsageError& e) {
        std::fputs(UsageErrorText(ProgramName, e.Message()).c_str(), stderr);
        return ExitUsage;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.Message().c_str());
        return ExitUsage;
    }
    try {
        // Ctrl-C ends the program where it stands: nothing is written before the end, and
        // the server drops the statement of a connection that went.
        const TRecordSummary summary =
            SummarizeRecords(OpenRecordStore(options.Records, TRecordWait{})->Read(options.Filter));
        // The report is stamped with the time it was made.
        const TReportSource source{RecordTargetName(options.Records), options.FilterText,
                                   RecordTime(std::chrono::system_clock::now())};
        const std::string text =
            options.Json ? ReportJson(summary, source) : ReportHtml(summary, source);
        if (options.Output.empty()) {
            std::fputs(text.c_str(), stdout);
            // A failed flush of standard output gives the failure exit code, even though the text
            // was already handed over.
            return std::fflush(stdout) == 0 ? ExitOk : ExitFailed;
        }
        WriteFileReplacing(options.Output, std::vector<std::uint8_t>(text.begin(), text.end()),
                           NewFileMode());
        // The summary goes to standard error, apart from the report. Its unit count adds
        // programmed units and verify-only checks, which the summary keeps apart.
        std::fprintf(stderr, "%s: %zu records, %zu units: %s\n", ProgramName, summary.Rows,
                     summary.Total.Units + summary.Verify.Checks, options.Output.c_str());
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.Message().c_str());
        return ExitFailed;
    }
    return ExitOk;
}
