#pragma once
// The run's status texts and progress on a console stream. On a terminal the current step is
// one line, redrawn with a bar as it advances; elsewhere (a log file, a pipe) each step is one
// plain line, and so is each tenth of its progress.

#include "loader/userprompt.h"
#include "platform/controls.h"

#include <cstdio>
#include <functional>
#include <string>

// Where a run's status texts and progress go: a console stream, or a station's worker pipe.
class TRunStatus {
public:
    virtual ~TRunStatus() = default;
    // What the device writes to.
    virtual TLabel& Label() = 0;
    virtual TProgressBar& Bar() = 0;
    // A line of its own, after the step being drawn.
    virtual void Line(const std::string& text) = 0;
    // A question: the text without a line break, the answer follows on the same line.
    virtual void Ask(const std::string& text) = 0;
    // The loader asks the user to act (reset the unit); it ends at the next step.
    virtual void Prompt(const std::string& text) { Line(text); }
    // The question before the boot method answered without asking: line says so in the
    // console's words; tried, whether the boot method is tried.
    virtual void BootMethodAnswer(const std::string& line, bool /*tried*/) { Line(line); }
    // Ends the line being drawn, so that other output starts on a line of its own.
    virtual void EndLine() = 0;
};

// A control that tells its owner of each change.
template <typename TControl> class TWatchedControl : public TControl {
public:
    explicit TWatchedControl(std::function<void()> changed) : FChanged(std::move(changed)) {}

protected:
    void Changed() override { FChanged(); }

private:
    std::function<void()> FChanged;
};

// A unit programmed whose outcome could not be written to standard output (its reader gone):
// the exit code says so rather than 0, since whoever called cannot have read it.
inline constexpr int ExitOutputLost = 3;

// Writes one line and flushes it; false with errno set when it could not be written.
bool WriteLine(std::FILE* out, const std::string& text);

// The bar's position from 0 to 100; -1 for a bar without a range.
int ProgressPercent(const TProgressBar& bar);

class TConsoleStatus : public TRunStatus {
public:
    // prefix starts every line written (a station's port name), empty for a single run.
    TConsoleStatus(std::FILE* out, bool terminal, std::string prefix = {});
    TConsoleStatus(const TConsoleStatus&) = delete;
    TConsoleStatus& operator=(const TConsoleStatus&) = delete;

    TLabel& Label() override { return FLabel; }
    TProgressBar& Bar() override { return FBar; }
    void Line(const std::string& text) override;
    void Ask(const std::string& text) override;
    void EndLine() override;

    static constexpr int BarWidth = 30;

private:
    void StepChanged();
    void ProgressChanged();
    int Percent() const { return ProgressPercent(FBar); }
    void Draw();
    void Write(const std::string& text);

    std::FILE* FOut;
    bool FTerminal;
    std::string FPrefix;
    TWatchedControl<TLabel> FLabel;
    TWatchedControl<TProgressBar> FBar;
    // The progress last shown for the current step.
    int FShownPercent = 0;
    int FShownMin = 0;
    int FShownMax = 0;
    bool FLineOpen = false;
};

// The boot method's prompt on the console: the text as a status line; the cancel is asked of
// Cancelled (the run answers it from Ctrl-C).
class TConsolePrompt : public TUserPrompt {
public:
    TConsolePrompt(TRunStatus& status, std::function<bool()> cancelled, std::string hint)
        : FStatus(status), FCancelled(std::move(cancelled)), FHint(std::move(hint)) {}

    void ShowPrompt(const std::string& text) override { FStatus.Prompt(text + FHint); }
    bool Cancelled() override { return FCancelled(); }

private:
    TRunStatus& FStatus;
    std::function<bool()> FCancelled;
    std::string FHint;
};
