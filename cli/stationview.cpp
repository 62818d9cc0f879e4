/*
 * Draws the station's per-port progress on a console. The constructor pads every port name to the
 * longest one. When output is not a terminal, it gives each row its own TConsoleStatus that prints
 * lines prefixed with the port, and Caption, Bar, Message and Done then just forward to it. On a
 * terminal each row keeps its caption, percent and final text, and each change calls Redraw.
 * Redraw moves the cursor up over the block drawn last (Up) and rewrites every row. Leave and
 * Close stop the next draw from moving back up over the block.
 */
#include "cli/stationview.h"

#include "platform/terminal.h"
#include "station/record.h"


#include <algorithm>

namespace {

constexpr int DefaultTerminalWidth = 80;

} // namespace

TStationView::TStationView(std::FILE* out, bool terminal, const std::vector<std::string>& ports)
    : FOut(out), FTerminal(terminal) {
    std::size_t width = 0;
    for (const std::string& port : ports)
        width = std::max(width, port.size());
    for (const std::string& port : ports) {
        auto row = std::make_unique<TRow>();
        // Padding to the longest name lines up every row's caption and bar: for ports "a" and
        // "abc" the first name becomes "a" followed by two spaces.
        row->Name = port + std::string(width - port.size(), ' ');
        if (!terminal)
            row->Plain = std::make_unique<TConsoleStatus>(out, false, port + ": ");
        FRows.push_back(std::move(row));
    }
}

void TStationView::Caption(std::size_t port, const std::string& text) {
    TRow& row = *FRows[port];
    if (row.Plain) {
        row.Plain->Label().SetCaption(text);
        return;
    }
    // A new caption starts the port over: the previous outcome is cleared so RowText shows the bar
    // again, from 0%.
    row.Caption = text;
    row.Final.clear();
    row.Percent = 0;
    Redraw();
}

void TStationView::Bar(std::size_t port, int min, int max, int position) {
    TRow& row = *FRows[port];
    TProgressBar& bar = row.Plain ? row.Plain->Bar() : row.Bar;
    bar.SetMin(min);
    bar.SetMax(max);
    bar.SetPosition(position);
    const int percent = ProgressPercent(bar);
    // Only a change in the whole percent redraws, so small moves of the bar cost no output; a
    // negative percent leaves the row as drawn.
    if (row.Plain || percent < 0 || percent == row.Percent)
        return;
    row.Percent = percent;
    Redraw();
}

void TStationView::Message(std::size_t port, const std::string& text) {
    if (port != std::string::npos && FRows[port]->Plain) {
        FRows[port]->Plain->Line(text);
        return;
    }
    const std::string line = port == std::string::npos ? text : Name(port) + ": " + text;
    // Without a terminal, or once closed, there is no block below to keep, so the line is written
    // plainly.
    if (!FTerminal || FClosed) {
        Write(line + "\n");
        return;
    }
    // The message is written from the block's first row, and \033[K clears what the longer row
    // left there. FDrawn is then cleared so Redraw draws the whole block afresh below the message
    // instead of moving up again.
    Write(Up() + "\r" + line + "\033[K\n");
    FDrawn = false;
    Redraw();
}

void TStationView::Close() {
    Leave();
    FClosed = true;
}

void TStationView::Done(std::size_t port, const std::string& text) {
    TRow& row = *FRows[port];
    if (row.Plain) {
        row.Plain->EndLine();
        return;
    }
    row.Final = text;
    Redraw();
}

void TStationView::Redraw() {
    // A line longer than the terminal would wrap and move the block.
    const auto width = static_cast<std::size_t>(TerminalWidth(FOut, DefaultTerminalWidth) - 1);
    std::string text = Up();
    for (const auto& row : FRows)
        text += "\r" + RowText(*row).substr(0, width) + "\033[K\n";
    Write(text);
    FDrawn = true;
}

void TStationView::Write(const std::string& text) {
    std::fputs(text.c_str(), FOut);
    std::fflush(FOut);
}

std::string TStationView::Name(std::size_t port) const {
    return TrimmedField(FRows[port]->Name);
}

std::string TStationView::Up() const {
    // Before the first draw, or after Leave or a Message, there is nothing to move over, and the
    // block is drawn from the cursor down.
    return FDrawn ? "\033[" + std::to_string(FRows.size()) + "A" : std::string();
}

std::string TStationView::RowText(const TRow& row) const {
    if (!row.Final.empty())
        return row.Name + "  " + row.Final;
    constexpr int BarWidth = TConsoleStatus::BarWidth;
    // Integer division rounds down: if BarWidth were 20, 45% would fill 9 cells and leave 11 dots.
    const int filled = row.Percent * BarWidth / 100;
    return row.Name + "  " + row.Caption + " [" + std::string(filled, '#') +
           std::string(BarWidth - filled, '.') + "] " + std::to_string(row.Percent) + "%";
}
