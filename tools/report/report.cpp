/*
 * Turns a TRecordSummary into either one HTML page or a JSON document. ReportHtml writes a
 * heading, headline figures and then a fixed order of sections: yield per release, station and
 * port, units per hour, failing steps and messages, time per unit, and verify-only checks. Each
 * section builder returns its own closed markup. Charts are inline SVG strings made by Bars or
 * HourColumns, with the CSS in Style embedded in the head. ReportJson writes the same summary
 * fields as a nested object, using YieldJson and CountJson for the lists.
 */
#include "tools/report/report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Green marks good results in bars and hour columns, and red marks failures; bars that carry no
// verdict keep the plain blue.
const char* const GoodColour = "#2e7d32";
const char* const BadColour = "#c62828";
const char* const PlainColour = "#1565c0";
// All SVG coordinates are in these pixel units: every chart is ChartWidth wide, and bar labels sit
// right-aligned in the first LabelWidth pixels.
constexpr int ChartWidth = 720;
constexpr int BarHeight = 22;
constexpr int LabelWidth = 260;

// Every name or text taken from the records passes through here before it reaches the markup, so
// characters such as < and & show as text.
std::string Escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// Formats with a fixed count of decimals, for example Fixed(3.14159, 1) gives "3.1"; the 64-byte
// buffer bounds the output.
std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Takes a fraction, not a percentage: 0.953 becomes "95.3%".
std::string Percent(double fraction) {
    return Fixed(fraction * 100.0, 1) + "%";
}

std::string Number(std::size_t value) {
    return std::to_string(value);
}

// A horizontal bar per line: its share (0..1) of the width, and its text after the bar.
struct TBar {
    std::string Label;
    double Share = 0;
    std::string Text;
    const char* Colour = PlainColour;
};

// Draws one row per bar, each 28 pixels apart, so three bars make an SVG 3*28+6 = 90 high. The bar
// length is Share times room, where room is 720-260-130 = 330 pixels, which leaves space for the
// trailing text. A share of 0.5 draws 165 pixels, and a share of 0 still draws 1 pixel so the row
// stays visible.
std::string Bars(const std::string& title, const std::vector<TBar>& bars) {
    const int height = static_cast<int>(bars.size()) * (BarHeight + 6) + 6;
    const int room = ChartWidth - LabelWidth - 130;
    std::string svg = "<svg role=\"img\" aria-label=\"" + Escaped(title) + "\" width=\"" +
                      std::to_string(ChartWidth) + "\" height=\"" + std::to_string(height) +
                      "\" viewBox=\"0 0 " + std::to_string(ChartWidth) + " " +
                      std::to_string(height) + "\">";
    int y = 6;
    for (const TBar& bar : bars) {
        // Shares above 1 are not clamped here, so callers scale them against their largest value.
        const int width = std::max(1, static_cast<int>(bar.Share * room));
        // Baseline of both texts: 11 pixels down to the bar's middle plus 5, so 13-pixel text
        // looks centred on the bar.
        const std::string middle = std::to_string(y + BarHeight / 2 + 5);
        svg += "<text x=\"" + std::to_string(LabelWidth - 8) + "\" y=\"" + middle +
               "\" text-anchor=\"end\">" + Escaped(bar.Label.substr(0, 40)) + "</text>";
        svg += "<rect x=\"" + std::to_string(LabelWidth) + "\" y=\"" + std::to_string(y) +
               "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(BarHeight) +
               "\" fill=\"" + bar.Colour + "\"/>";
        svg += "<text x=\"" + std::to_string(LabelWidth + width + 6) + "\" y=\"" + middle + "\">" +
               Escaped(bar.Text) + "</text>";
        y += BarHeight + 6;
    }
    return svg + "</svg>";
}

// Columns over time: each hour's units, the good part in green below the rest in red.
std::string HourColumns(const std::vector<THourLine>& hours) {
    // The axis sits 40 pixels above the bottom to leave room for the hour labels, and the tallest
    // column reaches 20 pixels below the top.
    const int height = 220;
    const int bottom = height - 40;
    // Starting at 1 keeps the scale division below finite when there are no units.
    std::size_t most = 1;
    for (const THourLine& hour : hours)
        most = std::max(most, hour.Units);
    // Divides the 660 pixels after the axis labels among the hours, limited to 4..48 per column.
    // With 24 hours each column gets 27 pixels, with 5 hours 48, and with 300 hours 4, in which
    // case the columns run past ChartWidth.
    const int step = std::max(
        4, std::min(48, (ChartWidth - 60) / std::max<int>(1, static_cast<int>(hours.size()))));
    std::string svg = "<svg role=\"img\" aria-label=\"Units per hour\" width=\"" +
                      std::to_string(ChartWidth) + "\" height=\"" + std::to_string(height) +
                      "\" viewBox=\"0 0 " + std::to_string(ChartWidth) + " " +
                      std::to_string(height) + "\">";
    svg += "<line x1=\"50\" y1=\"" + std::to_string(bottom) + "\" x2=\"" +
           std::to_string(ChartWidth) + "\" y2=\"" + std::to_string(bottom) +
           "\" stroke=\"#888\"/><text x=\"44\" y=\"20\" text-anchor=\"end\">" + Number(most) +
           "</text><text x=\"44\" y=\"" + std::to_string(bottom) +
           "\" text-anchor=\"end\">0</text>";
    // With most = 80 the scale is 160/80 = 2 pixels per unit. Heights are truncated, so an hour of
    // 3 units and 2 good draws 6 pixels with 4 of them green.
    const double scale = static_cast<double>(bottom - 20) / static_cast<double>(most);
    int x = 56;
    for (std::size_t i = 0; i < hours.size(); ++i) {
        const THourLine& hour = hours[i];
        const int all = static_cast<int>(static_cast<double>(hour.Units) * scale);
        const int good = static_cast<int>(static_cast<double>(hour.Good) * scale);
        const int width = std::max(2, step - 3);
        // The red rectangle spans from the column's top down to where the green part starts, so
        // its height is all minus good.
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(bottom - all) +
               "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(all - good) +
               "\" fill=\"" + BadColour + "\"/>";
        // The tooltip in the title element gives the exact counts that the truncated heights
        // cannot show.
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(bottom - good) +
               "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(good) +
               "\" fill=\"" + GoodColour + "\"><title>" + Escaped(hour.Hour) + ": " +
               Number(hour.Units) + " units, " + Number(hour.Good) + " good</title></rect>";
        // The first, the last and a few between are named.
        if (i == 0 || i + 1 == hours.size() || (hours.size() > 8 && i % (hours.size() / 4) == 0))
            svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(bottom + 16) +
                   "\" font-size=\"11\"" +
                   (i + 1 == hours.size() && i > 0 ? " text-anchor=\"end\"" : "") + ">" +
                   Escaped(hour.Hour.substr(5, 8)) + "h</text>";
        x += step;
    }
    return svg + "</svg>";
}

// The heading text and the id are inserted unescaped, so callers pass only fixed strings; the row
// names are escaped.
std::string YieldTable(const std::string& what, const std::vector<TYieldLine>& lines,
                       const std::string& id) {
    std::string html = "<table id=\"" + id + "\"><tr><th>" + what +
                       "</th><th>Units</th><th>Programmed</th><th>Failed</th><th>Interrupted"
                       "</th><th>Yield</th></tr>";
    for (const TYieldLine& line : lines)
        html += "<tr><td>" + Escaped(line.Name) + "</td><td>" + Number(line.Units) + "</td><td>" +
                Number(line.Programmed) + "</td><td>" + Number(line.Failed) + "</td><td>" +
                Number(line.Interrupted) + "</td><td>" + Percent(line.Yield()) + "</td></tr>";
    return html + "</table>";
}

std::string YieldSection(const std::string& title, const std::string& what,
                         const std::vector<TYieldLine>& lines, const std::string& id) {
    std::vector<TBar> bars;
    for (const TYieldLine& line : lines)
        bars.push_back({line.Name, line.Yield(),
                        Percent(line.Yield()) + " of " + Number(line.Units),
                        line.Yield() >= 0.95 ? GoodColour : BadColour});
    if (lines.empty())
        return "<section><h2>" + title + "</h2><p>No units.</p></section>";
    return "<section><h2>" + title + "</h2>" + Bars(title, bars) +
           "<p>Green: a yield of 95% or more.</p>" + YieldTable(what, lines, id) + "</section>";
}

// Each bar is scaled against the first line's count, so that line fills the bar room and the
// others are shown relative to it.
std::string CountSection(const std::string& title, const std::string& what,
                         const std::vector<TCountLine>& lines, const std::string& id) {
    if (lines.empty())
        return "<section><h2>" + title + "</h2><p>No unit failed.</p></section>";
    std::vector<TBar> bars;
    std::string table = "<table id=\"" + id + "\"><tr><th>" + what + "</th><th>Units</th></tr>";
    for (const TCountLine& line : lines) {
        bars.push_back({line.Name,
                        static_cast<double>(line.Count) / static_cast<double>(lines.front().Count),
                        Number(line.Count), BadColour});
        table += "<tr><td>" + Escaped(line.Name) + "</td><td>" + Number(line.Count) + "</td></tr>";
    }
    return "<section><h2>" + title + "</h2>" + Bars(title, bars) + table + "</table></section>";
}

// Returning when Count is 0 also skips the max_element call below, which would dereference end()
// on an empty histogram.
std::string TimeSection(const TTimeFigures& time) {
    std::string html = "<section><h2>Time per unit</h2>";
    if (time.Count == 0)
        return html + "<p>No unit was programmed.</p></section>";
    html += "<p id=\"time\">Over " + Number(time.Count) + " programmed units: median <b>" +
            Fixed(time.Median, 1) + " s</b>, 90% within " + Fixed(time.P90, 1) + " s, mean " +
            Fixed(time.Mean, 1) + " s, longest " + Fixed(time.Longest, 1) + " s.</p>";
    std::vector<TBar> bars;
    const std::size_t most = *std::max_element(time.Histogram.begin(), time.Histogram.end());
    // Bucket s covers s to s+1 seconds, so with 10 buckets bucket 3 reads "3-4 s". The last
    // bucket, if not also the first, is open-ended and reads "9+ s". Empty buckets get no bar, and
    // the bars are scaled to the fullest bucket.
    for (std::size_t s = 0; s < time.Histogram.size(); ++s)
        if (time.Histogram[s] > 0)
            bars.push_back({std::to_string(s) + (s + 1 == time.Histogram.size() && s > 0
                                                     ? "+ s"
                                                     : "-" + std::to_string(s + 1) + " s"),
                            static_cast<double>(time.Histogram[s]) / static_cast<double>(most),
                            Number(time.Histogram[s]) + " units"});
    return html + Bars("Time per unit", bars) + "</section>";
}

// Neither value nor what is escaped; the callers pass only numbers and fixed text.
std::string Figure(const std::string& id, const std::string& value, const std::string& what) {
    return "<div class=\"figure\"><b id=\"" + id + "\">" + value + "</b>" + what + "</div>";
}

// Embedded in the page so it needs nothing fetched. The print rules drop the page margin and
// blacken the heading rules, and break-inside keeps each section on one printed page where it
// fits.
const char* const Style = R"(
body { font-family: "DejaVu Sans", sans-serif; margin: 24px; color: #222; background: #fff; }
h1 { font-size: 24px; margin-bottom: 4px; }
h2 { font-size: 18px; border-bottom: 2px solid #1565c0; padding-bottom: 2px; margin-top: 28px; }
p.source { color: #555; margin-top: 0; }
.figures { display: flex; flex-wrap: wrap; gap: 12px; }
.figure { border: 1px solid #bbb; border-radius: 4px; padding: 8px 16px; min-width: 140px; }
.figure b { display: block; font-size: 28px; }
table { border-collapse: collapse; margin-top: 8px; }
th, td { padding: 3px 10px; border-bottom: 1px solid #ddd; text-align: right; }
th:first-child, td:first-child { text-align: left; }
svg { max-width: 100%; height: auto; font-size: 13px; font-family: inherit; }
section { break-inside: avoid; }
@media print { body { margin: 0; } h2 { border-color: #000; } }
)";

} // namespace

// Sections are always emitted, even when no rows match; each one then shows its own empty message
// instead of a chart.
std::string ReportHtml(const TRecordSummary& summary, const TReportSource& source) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Production records</title><style>" +
                       std::string(Style) + "</style></head><body>";
    // The filter and the first/last unit range appear only when present; Made is always shown.
    html += "<h1>Production records</h1><p class=\"source\">" + Escaped(source.Records) +
            (source.Filter.empty() ? "" : " &middot; " + Escaped(source.Filter)) +
            (summary.Rows
                 ? " &middot; units from " + Escaped(summary.First) + " to " + Escaped(summary.Last)
                 : "") +
            " &middot; made " + Escaped(source.Made) + "</p>";
    html += "<div class=\"figures\">" +
            Figure("units", Number(summary.Total.Units), "units programmed or tried") +
            Figure("yield", Percent(summary.Total.Yield()), "first-pass yield") +
            Figure("programmed", Number(summary.Total.Programmed), "programmed") +
            Figure("checks", Number(summary.Verify.Checks), "verify-only checks") +
            Figure("port-unavailable", Number(summary.PortUnavailable),
                   "ports that could not be opened (not units)") +
            "</div>";
    // The figures above still print, all zero, so the page keeps one layout whatever the filter.
    if (summary.Rows == 0)
        html += "<p>No records match.</p>";
    html += YieldSection("Yield per release", "Release", summary.ByRelease, "by-release");
    html += YieldSection("Yield per station", "Station", summary.ByStation, "by-station");
    html += YieldSection("Yield per port", "Station and port", summary.ByPort, "by-port");
    html +=
        "<section><h2>Units per hour</h2>" +
        (summary.PerHour.empty() ? std::string("<p>No units.</p>") : HourColumns(summary.PerHour)) +
        "<p>Green: programmed or matching; red: not. Hours without units are left "
        "empty.</p></section>";
    html += CountSection("Steps that fail most", "Step", summary.FailedSteps, "failed-steps");
    html += CountSection("Messages of failed units", "Message", summary.FailedMessages,
                         "failed-messages");
    html += TimeSection(summary.Time);
    // The verify-only table has a single row of totals and is written even when all of its counts
    // are 0.
    const TVerifyFigures& verify = summary.Verify;
    html +=
        "<section><h2>Verify-only checks</h2><table id=\"verify\"><tr><th>Checks</th><th>Match</th>"
        "<th>Differ</th><th>Failed</th></tr><tr><td>" +
        Number(verify.Checks) + "</td><td>" + Number(verify.Matches) + "</td><td>" +
        Number(verify.Differs) + "</td><td>" + Number(verify.Failed) +
        "</td></tr></table></section>";
    return html + "</body></html>\n";
}

namespace {

// The key names each list's first field (release, station or port); the counts are cast to qint64
// because QJsonValue takes that type, not size_t.
QJsonArray YieldJson(const std::vector<TYieldLine>& lines, const char* key) {
    QJsonArray array;
    for (const TYieldLine& line : lines)
        array.append(QJsonObject{{key, QString::fromStdString(line.Name)},
                                 {"units", static_cast<qint64>(line.Units)},
                                 {"programmed", static_cast<qint64>(line.Programmed)},
                                 {"failed", static_cast<qint64>(line.Failed)},
                                 {"interrupted", static_cast<qint64>(line.Interrupted)},
                                 {"yield", line.Yield()}});
    return array;
}

// Keeps the order of the lines as given, the same order the HTML table uses.
QJsonArray CountJson(const std::vector<TCountLine>& lines, const char* key) {
    QJsonArray array;
    for (const TCountLine& line : lines)
        array.append(QJsonObject{{key, QString::fromStdString(line.Name)},
                                 {"units", static_cast<qint64>(line.Count)}});
    return array;
}

} // namespace

// Carries the same figures as the HTML page plus Rows. It leaves out Made, the first/last unit
// range, the time histogram and the page's pass colours, so scripts judge yields themselves.
std::string ReportJson(const TRecordSummary& summary, const TReportSource& source) {
    QJsonArray hours;
    for (const THourLine& hour : summary.PerHour)
        hours.append(QJsonObject{{"hour", QString::fromStdString(hour.Hour)},
                                 {"units", static_cast<qint64>(hour.Units)},
                                 {"good", static_cast<qint64>(hour.Good)}});
    const TTimeFigures& time = summary.Time;
    const TVerifyFigures& verify = summary.Verify;
    const QJsonObject object{
        {"records", QString::fromStdString(source.Records)},
        {"filter", QString::fromStdString(source.Filter)},
        {"rows", static_cast<qint64>(summary.Rows)},
        {"units", static_cast<qint64>(summary.Total.Units)},
        {"programmed", static_cast<qint64>(summary.Total.Programmed)},
        {"yield", summary.Total.Yield()},
        {"port_unavailable", static_cast<qint64>(summary.PortUnavailable)},
        {"by_release", YieldJson(summary.ByRelease, "release")},
        {"by_station", YieldJson(summary.ByStation, "station")},
        {"by_port", YieldJson(summary.ByPort, "port")},
        {"per_hour", hours},
        {"failed_steps", CountJson(summary.FailedSteps, "step")},
        {"failed_messages", CountJson(summary.FailedMessages, "message")},
        {"seconds", QJsonObject{{"units", static_cast<qint64>(time.Count)},
                                {"median", time.Median},
                                {"p90", time.P90},
                                {"mean", time.Mean},
                                {"longest", time.Longest}}},
        {"verify_only", QJsonObject{{"checks", static_cast<qint64>(verify.Checks)},
                                    {"matches", static_cast<qint64>(verify.Matches)},
                                    {"differs", static_cast<qint64>(verify.Differs)},
                                    {"failed", static_cast<qint64>(verify.Failed)}}}};
    // Indented output, and the result is converted from QByteArray's UTF-8 to std::string.
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}
