#include "cli/run.h"

#include "cli/portdiag.h"
#include "package/block.h"
#include "platform/application.h"
#include "platform/terminal.h"

#include <cctype>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// One line from standard input; false at its end, on an error, or after a signal.
bool ReadAnswer(const TInterruptWatch& watch, std::string& answer) {
    answer.clear();
    for (;;) {
        if (!watch.WaitForStandardInput())
            return false;
        char c = 0;
        if (ReadStandardInput(&c, 1) <= 0)
            return false;
        if (c == '\n')
            return true;
        answer += c;
    }
}

bool IsYes(std::string answer) {
    for (char& c : answer)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
        answer.pop_back();
    return answer == "y" || answer == "yes";
}

} // namespace

TConsoleRun::TConsoleRun(const TCliOptions& options, TRunStatus& status, TInterruptWatch& watch)
    : FOptions(options), FStatus(status), FWatch(watch) {
    FUserPort.SetPort(options.Port);
    const std::string hint = IsTerminal(TStandardStream::Input) ? " (Ctrl-C cancels)" : "";
    FRun = std::make_unique<TProgrammingRun>(
        &FStatus.Label(), &FStatus.Bar(),
        std::make_unique<TConsolePrompt>(
            FStatus, [this] { return FWatch.Interrupted(); }, hint));
    FRun->SetStopTest([this] { return FWatch.Interrupted(); });
    FWatch.OnInterrupt = [this] { OnInterrupt(); };
    // The keep-alive's failure is shown, not thrown through the event loop.
    Application::SetExceptionHandler(
        [this](const std::exception& e) { FStatus.Line(ExceptionDisplayText(e.what())); });
}

TConsoleRun::~TConsoleRun() {
    FWatch.OnInterrupt = nullptr;
    Application::SetExceptionHandler(nullptr);
}

int TConsoleRun::Execute(std::FILE* outcome) {
    const TRunOutcome result = Perform();
    const std::string line = WithFailingBlock(result.Text, result.FailedAddress);
    const bool written = WriteLine(outcome, line);
    if (!written)
        FStatus.Line("Cannot write the outcome to standard output (" +
                     std::string(std::strerror(errno)) + "): " + line);
    for (const std::string& line : result.Advice)
        FStatus.Line(line);
    return !written && result.ExitCode == ExitProgrammed ? ExitOutputLost : result.ExitCode;
}

TRunOutcome TConsoleRun::Perform() {
    try {
        LoadPackage();
    } catch (const Exception& e) {
        FStatus.EndLine();
        return {ExitFailed, NoValidImageText(e.Message()), {}};
    } catch (const std::exception& e) {
        // Not one of ours (out of memory, say): shown as it is.
        FStatus.EndLine();
        return {ExitFailed, ExceptionDisplayText(e.what()), {}};
    }

    // A file that cannot be placed ends the run before the port is opened.
    try {
        UseGivenImage();
    } catch (const std::exception& e) {
        FStatus.EndLine();
        return {ExitFailed, ExceptionDisplayText(e.what()), {}};
    }
    return Transfer();
}

TRunOutcome TConsoleRun::Transfer() {
    const TAskBootMethod ask = [this](const std::string& question, const std::exception& failure) {
        return AskBootMethod(question, failure);
    };
    try {
        // The port is closed before the outcome is written: whoever acts on it finds it free.
        if (FOptions.VerifyOnly)
            FRun->ExecuteVerifyOnly(FUserPort, ask);
        else
            FRun->Execute(FUserPort, ask);
    } catch (const EPortUnavailable& e) {
        FStatus.EndLine();
        return {ExitFailed, ExceptionDisplayText(e.what()), PortOpenAdvice(e.Path(), e.Kind()),
                false, true};
    } catch (const std::exception& e) {
        FStatus.EndLine();
        // On a verify alone, a block the loader refuses is the answer: the unit differs.
        if (FOptions.VerifyOnly && dynamic_cast<const EFDTBlockRefused*>(&e))
            return {ExitFailed, ExceptionDisplayText(e.what()), {DiffersAdviceText}, true, false,
                    FailingBlockAddress(e)};
        std::vector<std::string> advice;
        // A stop's own text says where it left the unit; a failure's does not.
        if (const std::string left = UnitLeftText(FRun->UnitChange());
            !left.empty() && !dynamic_cast<const EStoppedAfterChange*>(&e))
            advice.push_back(left);
        return {FWatch.Interrupted() ? ExitSignalBase + FWatch.Signal() : ExitFailed,
                ExceptionDisplayText(e.what()), advice, false, false, FailingBlockAddress(e)};
    }
    // A signal during the last step, which waits for nothing, came too late to stop it: the
    // unit is programmed and running, and that is what is reported.
    FStatus.EndLine();
    return {ExitProgrammed, FOptions.VerifyOnly ? MatchesText : ProgrammedText, {}};
}

void TConsoleRun::LoadPackage() {
    LoadRelease(*FRun, FOptions.Release, PackageBlock());
    if (FOptions.ResetSequence)
        FRun->SetResetSequence(*FOptions.ResetSequence);
    const TExeProgrammingInfo& info = *FRun->Info();
    if (const std::string title = info.ImageTitle(); !title.empty())
        FStatus.Line(title);
    FImageSha256 = StoredImageSha256(info);
}

void TConsoleRun::UseGivenImage() {
    if (!FOptions.Image)
        return;
    // The stored image is not what this run sends: until the given one is placed, the run
    // names no image, so a record never names one that was not sent.
    FImageSha256.clear();
    TGivenImage image = PlaceGivenImage(*FRun->Info(), *FOptions.Image, FOptions.ImageRules);
    // A station's worker: the station has described the image already, and its units get
    // the image it described or none.
    if (!FOptions.ImageSha256.empty()) {
        if (image.Sha256 != FOptions.ImageSha256)
            throw Exception("The image " + *FOptions.Image +
                            " changed since the station placed it (SHA-256 " +
                            FOptions.ImageSha256 + ", now " + image.Sha256 + ")");
    } else {
        for (const std::string& line : image.Description)
            FStatus.Line(line);
    }
    FRun->SetImage(std::move(image.Bytes));
    FImageSha256 = image.Sha256;
}

bool TConsoleRun::AskBootMethod(const std::string& question, const std::exception& failure) {
    // The boot method opens the same port: when the port itself fails, it cannot help.
    if (const EComPort* port = PortOpenFailure(failure))
        throw EPortUnavailable(ComPortDevicePath(FOptions.Port), *port);
    switch (FOptions.Boot) {
    case TBootChoice::Boot:
        FStatus.BootMethodAnswer(question + " Yes (--boot)", true);
        return true;
    case TBootChoice::NoBoot:
        SkipBootMethod(question, failure, "--no-boot");
    case TBootChoice::Ask:
        break;
    }
    if (!IsTerminal(TStandardStream::Input))
        SkipBootMethod(question, failure, "no terminal to ask; --boot goes on");
    FStatus.Ask(question + " [y/N] ");
    std::string answer;
    const bool answered = ReadAnswer(FWatch, answer);
    if (!answered)
        FStatus.Line("");
    return answered && !FWatch.Interrupted() && IsYes(answer);
}

void TConsoleRun::SkipBootMethod(const std::string& question, const std::exception& failure,
                                 const std::string& why) {
    // Nobody cancelled: the outcome says what failed and that the boot method was not tried.
    FStatus.BootMethodAnswer(question + " No (" + why + ")", false);
    throw Exception("User Connect Method Failed (" + std::string(failure.what()) +
                    "). The boot method was not tried (" + why + ").");
}

void TConsoleRun::OnInterrupt() {
    // A transfer hears of it after the block in progress and tells the loader; the boot
    // method's prompt reports it as a cancel; anything else ends at the next step.
    FRun->RequestStop();
    // A station passes the terminal's Ctrl-C on to its workers, which may then hear it twice.
    if (!std::exchange(FStopShown, true))
        FStatus.Line("Interrupted: stopping");
}
