// The unit's reset and mode pins wired to the host's modem lines: what a series of line levels
// leaves the unit doing, told by whether its boot loader answers the boot connect string.

#include "platform/exceptions.h"
#include "sim/model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// "D1R0" as levels.
SimModemLevels Levels(const std::string& text) {
    return {text[1] == '1', text[3] == '1'};
}

bool AnswersBootString(SimUnitModel& model) {
    model.TakeActions();
    for (const char c : std::string("TeMoKPaZ"))
        model.Feed(static_cast<std::uint8_t>(c), true);
    for (const SimAction& action : model.TakeActions())
        if (action.What == SimAction::Reply && action.Exchange == SimExchange::BootConnect)
            return action.Bytes == "TeMoKPaZ";
    return false;
}

struct PinCase {
    const char* Name;
    const char* Reset; // null: not wired
    const char* Mode;  // null: not wired
    std::vector<std::string> Lines;
    bool Answers;
};

TEST(UnitPins, TheBootLoaderWaitsOnlyAfterAResetWithTheModePinAsserted) {
    const PinCase cases[] = {
        {"classic sequence", "rts", "dtr", {"D0R0", "D0R1", "D1R1", "D1R0", "D0R0"}, true},
        {"both lines at once", "rts", "dtr", {"D0R1", "D1R0"}, true},
        {"released before the mode is set", "rts", "dtr", {"D0R1", "D0R0", "D1R0"}, false},
        {"no reset at all", "rts", "dtr", {"D1R0", "D0R0", "D1R0"}, false},
        {"held in reset", "rts", "dtr", {"D1R1"}, false},
        {"no mode pin", "rts", nullptr, {"D1R1", "D1R0"}, false},
        {"reset inverted", "rts:inverted", "dtr", {"D1R0", "D1R1"}, true},
        {"mode inverted", "rts", "dtr:inverted", {"D0R1", "D0R0"}, true},
        {"mode inverted, not met", "rts", "dtr:inverted", {"D1R1", "D1R0"}, false},
        {"lines swapped", "dtr", "rts", {"D1R1", "D0R1"}, true},
        {"not wired", nullptr, nullptr, {"D0R1", "D1R1", "D1R0"}, false},
    };
    for (const PinCase& c : cases) {
        SimConfig config;
        config.NoUserMethod = true;
        if (c.Reset)
            config.ResetPin = ParseSimPinWiring(c.Reset);
        if (c.Mode)
            config.ModePin = ParseSimPinWiring(c.Mode);
        SimUnitModel model(config);
        for (const std::string& lines : c.Lines)
            model.ModemLinesChanged(Levels(lines));
        EXPECT_EQ(AnswersBootString(model), c.Answers) << c.Name;
    }
}

// After a reset into the firmware, a second one with the mode pin set still reaches the
// loader; and the user's press (--reset-after) works on a wired unit too.
TEST(UnitPins, AnotherResetOrTheUsersPressStillReachesTheLoader) {
    SimConfig config;
    config.NoUserMethod = true;
    config.ResetPin = ParseSimPinWiring("rts");
    config.ModePin = ParseSimPinWiring("dtr");
    config.ResetAfter = 1;
    SimUnitModel model(config);
    for (const char* lines : {"D0R1", "D0R0", "D0R1", "D1R1", "D1R0"})
        model.ModemLinesChanged(Levels(lines));
    EXPECT_TRUE(AnswersBootString(model));
    EXPECT_EQ(model.Status().PinResets, 2);
    EXPECT_EQ(model.Status().LoaderPinResets, 1);

    SimUnitModel pressed(config);
    pressed.ModemLinesChanged(Levels("D0R1"));
    pressed.ModemLinesChanged(Levels("D0R0")); // the firmware starts
    EXPECT_FALSE(AnswersBootString(pressed));
    EXPECT_TRUE(AnswersBootString(pressed)); // the press after the first one
}

TEST(UnitPins, TheWiringIsReadOrRefusedByName) {
    EXPECT_EQ(ParseSimPinWiring("dtr"), (SimPinWiring{SimPinWiring::TLine::Dtr, false}));
    EXPECT_EQ(ParseSimPinWiring("rts:inverted"), (SimPinWiring{SimPinWiring::TLine::Rts, true}));
    for (const char* bad : {"", "cts", "RTS", "rts:low", "rts:", "dtr:inverted:x"})
        EXPECT_THROW(ParseSimPinWiring(bad), Exception) << bad;
    SimConfig modeAlone;
    modeAlone.ModePin = ParseSimPinWiring("dtr");
    EXPECT_THROW(SimUnitModel{modeAlone}, Exception);
}

} // namespace
