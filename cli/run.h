#pragma once
// The programming run from the console: the shared run, with the question before the boot
// method asked on the terminal (or answered by --boot / --no-boot) and Ctrl-C as its stop; its
// outcome as text, exit code and advice.

#include "cli/console.h"
#include "platform/interrupt.h"
#include "cli/options.h"
#include "platform/cmdline.h"
#include "serial/comms.h"
#include "target/release.h"
#include "target/run.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How a run ended: its exit code and the outcome text.
struct TRunOutcome {
    int ExitCode = ExitFailed;
    std::string Text;
    // What to do about it, as status lines after the outcome (a port that cannot be opened).
    std::vector<std::string> Advice;
    // --verify-only: the unit answered that its flash differs from the image.
    bool Differs = false;
    // The port could not be opened.
    bool PortUnavailable = false;
    // The flash address of the block the loader refused, said beside the outcome.
    std::optional<std::uint32_t> FailedAddress = std::nullopt;
};

class TConsoleRun {
public:
    // The watch's signals cancel or abort the run; status and progress go to status.
    TConsoleRun(const TCliOptions& options, TRunStatus& status, TInterruptWatch& watch);
    ~TConsoleRun();
    TConsoleRun(const TConsoleRun&) = delete;
    TConsoleRun& operator=(const TConsoleRun&) = delete;

    // The whole run; writes the outcome as one line to outcome and returns the exit code.
    int Execute(std::FILE* outcome);
    // The whole run, leaving the outcome to the caller.
    TRunOutcome Perform();
    // The package and what the unit reported, once Perform has run.
    const TProgrammingRun& Run() const { return *FRun; }
    TProgrammingRun& Run() { return *FRun; }
    // The SHA-256 of the image the run sends (lowercase hex); empty until the package is
    // loaded and the image placed.
    const std::string& ImageSha256() const { return FImageSha256; }

private:
    // The start-up check of the package; raises the failing step's exception.
    void LoadPackage();
    // Places --image's file and hands it to the run; raises what refuses it.
    void UseGivenImage();
    // The run itself: programs the unit, or checks it with --verify-only.
    TRunOutcome Transfer();
    // Answers the question before the boot method; raises EPortUnavailable when the port
    // itself cannot be opened, and the run's end when the boot method is not to be tried.
    bool AskBootMethod(const std::string& question, const std::exception& failure);
    [[noreturn]] void SkipBootMethod(const std::string& question, const std::exception& failure,
                                     const std::string& why);
    void OnInterrupt();

    const TCliOptions& FOptions;
    TRunStatus& FStatus;
    TInterruptWatch& FWatch;
    // The user's port: only its name and settings are used, it is never opened.
    THalcotComPort FUserPort;
    std::unique_ptr<TProgrammingRun> FRun;
    bool FStopShown = false;
    std::string FImageSha256;
};
