#pragma once
// The console station's progress: on a terminal a block of one line per port, redrawn in
// place, with messages written above it; otherwise each port's lines as a single run writes
// them, prefixed with the port.

#include "cli/console.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TStationView {
public:
    TStationView(std::FILE* out, bool terminal, const std::vector<std::string>& ports);

    void Caption(std::size_t port, const std::string& text);
    void Bar(std::size_t port, int min, int max, int position);

    // A line of its own about a port (or none: npos).
    void Message(std::size_t port, const std::string& text);

    // The block stays as it is (the user's Enter moved the cursor below it, say); the next
    // one is drawn below.
    void Leave() { FDrawn = false; }
    // The block stays as it is and is drawn no more: what follows is plain lines below it.
    void Close();

    // Whether the lines go above a block drawn in place.
    bool Terminal() const { return FTerminal; }

    // The port's unit is done: its line shows the outcome.
    void Done(std::size_t port, const std::string& text);

private:
    struct TRow {
        std::string Name;
        std::string Caption = "Waiting";
        TProgressBar Bar;
        int Percent = 0;
        std::string Final;
        std::unique_ptr<TConsoleStatus> Plain;
    };

    std::string Name(std::size_t port) const;
    std::string Up() const;
    std::string RowText(const TRow& row) const;
    void Redraw();
    void Write(const std::string& text);

    std::FILE* FOut;
    bool FTerminal;
    std::vector<std::unique_ptr<TRow>> FRows;
    bool FDrawn = false;
    bool FClosed = false;
};
