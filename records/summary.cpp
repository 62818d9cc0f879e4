/*
 * Turns a set of rows into report figures in one pass. Each unit is added into maps keyed by
 * release, station, "station port", hour, failed step and message. Verify-only checks are tallied
 * apart from programming totals. After the loop each map becomes a list: yield lines come out in
 * key order, hours are filled into a continuous axis, the failure tallies are cut to the most
 * frequent, and the durations of programmed units become time figures.
 */
#include "records/summary.h"

#include <QDateTime>

#include <algorithm>
#include <map>
#include <numeric>

namespace {

// Time-per-unit histogram: one bucket per second up to this, then one for all longer.
constexpr std::size_t HistogramSeconds = 60;
// The longest span drawn hour by hour: two weeks.
constexpr qint64 LongestHourAxis = 14 * 24;

// Any result other than programmed or interrupted counts as failed.
void Count(TYieldLine& line, const TRecordRow& row) {
    ++line.Units;
    if (row.Result == "programmed")
        ++line.Programmed;
    else if (row.Result == "interrupted")
        ++line.Interrupted;
    else
        ++line.Failed;
}

// std::map iteration gives the lines in name order.
std::vector<TYieldLine> Lines(const std::map<std::string, TYieldLine>& byName) {
    std::vector<TYieldLine> lines;
    for (const auto& [name, line] : byName)
        lines.push_back(line);
    return lines;
}

// The stable sort keeps name order among equal counts. Only the first MostFailing entries are
// kept.
std::vector<TCountLine> Most(const std::map<std::string, std::size_t>& counts) {
    std::vector<TCountLine> lines;
    for (const auto& [name, count] : counts)
        lines.push_back({name, count});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TCountLine& a, const TCountLine& b) { return a.Count > b.Count; });
    if (lines.size() > MostFailing)
        lines.resize(MostFailing);
    return lines;
}

// The value below which the fraction of the sorted values lies (nearest rank).
double Rank(const std::vector<double>& sorted, double fraction) {
    // With 10 values and fraction 0.9, 0.9*9+0.5 gives index 8. TimeFigures never calls this with
    // an empty vector.
    const auto at =
        static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

TTimeFigures TimeFigures(std::vector<double> seconds) {
    TTimeFigures figures;
    figures.Count = seconds.size();
    if (seconds.empty())
        return figures;
    std::sort(seconds.begin(), seconds.end());
    figures.Median = Rank(seconds, 0.5);
    figures.P90 = Rank(seconds, 0.9);
    figures.Mean =
        std::accumulate(seconds.begin(), seconds.end(), 0.0) / static_cast<double>(seconds.size());
    figures.Longest = seconds.back();
    // If the longest time is 12.4 s there are 13 buckets (0 to 12). If it is 200 s there are 60,
    // and bucket 59 holds every unit of 59 s or more.
    const auto buckets = std::min(HistogramSeconds, static_cast<std::size_t>(figures.Longest) + 1);
    figures.Histogram.assign(buckets, 0);
    for (const double value : seconds)
        ++figures.Histogram[std::min(static_cast<std::size_t>(value), buckets - 1)];
    return figures;
}

// Every hour from the first to the last, those without units too, so that the columns are a
// time axis; a span too long to draw hour by hour keeps only the hours with units.
std::vector<THourLine> HourLines(const std::map<std::string, THourLine>& hours) {
    std::vector<THourLine> lines;
    if (hours.empty())
        return lines;
    // A key holds the first 13 characters of started_at, e.g. "2026-12-13T13", so ":00:00Z"
    // completes an ISO time.
    const auto hourOf = [](const std::string& key) {
        return QDateTime::fromString(QString::fromStdString(key) + ":00:00Z", Qt::ISODate);
    };
    const QDateTime first = hourOf(hours.begin()->first);
    const QDateTime last = hourOf(hours.rbegin()->first);
    // If either key fails to parse, or the span is over 336 hours, only the keys present are
    // returned, in key order.
    if (!first.isValid() || !last.isValid() || first.secsTo(last) / 3600 > LongestHourAxis) {
        for (const auto& [key, hour] : hours)
            lines.push_back(hour);
        return lines;
    }
    // Steps one hour at a time and rebuilds each key in UTC in the same 13-character form, so that
    // existing hours are found. Absent hours get zero counts.
    for (QDateTime at = first; at <= last; at = at.addSecs(3600)) {
        const std::string key = at.toUTC().toString("yyyy-MM-ddTHH").toStdString();
        const auto found = hours.find(key);
        lines.push_back(found != hours.end() ? found->second : THourLine{key + ":00Z", 0, 0});
    }
    return lines;
}

} // namespace

double TYieldLine::Yield() const {
    return Units == 0 ? 0.0 : static_cast<double>(Programmed) / static_cast<double>(Units);
}

TRecordSummary SummarizeRecords(const std::vector<TRecordRow>& rows) {
    TRecordSummary summary;
    summary.Rows = rows.size();
    std::map<std::string, TYieldLine> releases;
    std::map<std::string, TYieldLine> stations;
    std::map<std::string, TYieldLine> ports;
    std::map<std::string, THourLine> hours;
    std::map<std::string, std::size_t> steps;
    std::map<std::string, std::size_t> messages;
    std::vector<double> seconds;
    for (const TRecordRow& row : rows) {
        // First and Last span every row, including those IsUnit rejects. The empty check keeps ""
        // from staying the minimum.
        if (summary.First.empty() || row.StartedAt < summary.First)
            summary.First = row.StartedAt;
        summary.Last = std::max(summary.Last, row.StartedAt);
        // Rows IsUnit rejects count only toward PortUnavailable and nowhere else.
        if (!IsUnit(row)) {
            ++summary.PortUnavailable;
            continue;
        }
        // Only programmed and matches count as good. This sets the hour's Good count and decides
        // which units feed the failure tallies.
        const bool good = row.Result == "programmed" || row.Result == "matches";
        THourLine& hour = hours[row.StartedAt.substr(0, 13)];
        hour.Hour = row.StartedAt.substr(0, 13) + ":00Z";
        ++hour.Units;
        hour.Good += good ? 1 : 0;
        if (!good) {
            // These tallies come before the verify-only branch, so a check that differs or fails
            // is counted too.
            ++steps[row.FailedStep.empty() ? "(before any step)" : row.FailedStep];
            ++messages[row.Message];
        }
        if (row.Mode == "verify-only") {
            TVerifyFigures& verify = summary.Verify;
            ++verify.Checks;
            verify.Matches += row.Result == "matches" ? 1 : 0;
            verify.Differs += row.Result == "differs" ? 1 : 0;
            // Failed counts a check that ended with neither matches nor differs.
            verify.Failed += good || row.Result == "differs" ? 0 : 1;
            continue;
        }
        // From here on only units that are not verify-only count toward the totals and groupings.
        Count(summary.Total, row);
        const std::string release = row.ReleaseTitle.empty() ? "(no release)" : row.ReleaseTitle;
        releases[release].Name = release;
        Count(releases[release], row);
        stations[row.Station].Name = row.Station;
        Count(stations[row.Station], row);
        const std::string port = row.Station + " " + row.Port;
        ports[port].Name = port;
        Count(ports[port], row);
        // Time figures use only programmed units; failed and interrupted durations are left out.
        if (row.Result == "programmed")
            seconds.push_back(row.Seconds);
    }
    summary.Total.Name = "All";
    summary.ByRelease = Lines(releases);
    summary.ByStation = Lines(stations);
    summary.ByPort = Lines(ports);
    summary.PerHour = HourLines(hours);
    summary.FailedSteps = Most(steps);
    summary.FailedMessages = Most(messages);
    summary.Time = TimeFigures(std::move(seconds));
    return summary;
}
