// daltoven-reset-bench: what the reset through the cable saves a bench of blank units.
//
// A round of 16 blank units (each a daltoven-unitsim process whose firmware answers no user
// connect string), programmed at once by the console's station with --boot, two ways:
//   - with the reset sequence: each unit's reset and mode pins are wired to RTS and DTR, and
//     the boot method resets it through the cable with no prompt;
//   - with --reset-sequence none: each port asks "Reset the Unit" and the unit is reset by the
//     first boot connect string (--reset-after 0), a prompt answered at once.
// It prints the median round time of each way over a few rounds. What the cable saves beyond
// that is the operator's 16 presses per round, which the second way does not count.
//
// The ports are pseudo-terminals, so the station runs under the tests' modem-line interposer,
// which carries its modem-line calls to the units.
//
//   daltoven-reset-bench [UNITS [ROUNDS]]     (default 16 units, 3 rounds)

#include "bench/unitsim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const KSequence = "D0|R1|W0.1|D1|R0|W0.05|D0";

struct TRound {
    double Seconds = 0;
    int Programmed = 0;
    int Prompts = 0;
};

TRound RunRound(int units, bool cable) {
    const QStringList wiring =
        cable ? QStringList{"--reset-line", "rts", "--mode-line", "dtr"}
              : QStringList{"--reset-after", "0"};
    std::vector<std::unique_ptr<TUnitSim>> sims;
    QStringList args = {"--release", DV_SAMPLE_PACKAGE, "--boot", "--reset-sequence",
                        cable ? KSequence : "none"};
    for (int i = 0; i < units; ++i) {
        sims.push_back(std::make_unique<TUnitSim>(
            QStringList{"--release", DV_SAMPLE_PACKAGE, "--no-user-method", "--quiet"} + wiring));
        args << "--port" << sims.back()->Port();
    }
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", DV_MODEM_LINES_PRELOAD);
    station.setProcessEnvironment(environment);
    station.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    station.start(DV_CLI_PATH, args);
    if (!station.waitForFinished(600000))
        throw std::runtime_error("the station did not finish");
    TRound round;
    round.Seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    round.Programmed = static_cast<int>(
        station.readAllStandardOutput().count("Unit Successfully Programmed!"));
    round.Prompts = static_cast<int>(station.readAllStandardError().count("Reset the Unit"));
    return round;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int units = argc > 1 ? std::atoi(argv[1]) : 16;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (units < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: daltoven-reset-bench [UNITS [ROUNDS]]\n");
        return 2;
    }
    try {
        std::printf("A bench round of %d blank units (sample release), %d rounds each:\n", units,
                    rounds);
        double medians[2] = {};
        for (const bool cable : {true, false}) {
            std::vector<double> times;
            for (int i = 0; i < rounds; ++i) {
                const TRound round = RunRound(units, cable);
                times.push_back(round.Seconds);
                std::printf("  %-34s round %d: %6.2f s, %2d programmed, %2d prompts\n",
                            cable ? "reset through the cable" : "prompt answered at once", i + 1,
                            round.Seconds, round.Programmed, round.Prompts);
            }
            medians[cable ? 0 : 1] = Median(times);
        }
        std::printf("Median round: %.2f s through the cable, %.2f s with prompts answered at "
                    "once (%+.2f s); the operator's %d presses per round are gone\n",
                    medians[0], medians[1], medians[0] - medians[1], units);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "daltoven-reset-bench: %s\n", e.what());
        return 1;
    }
}
