// The options of --rings: their defaults, what the command line puts in the
// record, every refusal naming its option, and the line that describes how
// a sinogram was cleaned.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "cli/ring_command_line.h"
#include "recon/rings/ring_options.h"

namespace {

// Parses `args` (after the program name) into a fresh record; false with
// CLI11's message when CLI11 refuses them.
bool Parse(const std::vector<std::string>& args, RingOptions& options, std::string& error)
{
    CLI::App app{"test"};
    AddRingOptions(app, options);
    // For example {"--rings", "--rings-small", "9"} is handed over as {"9", "--rings-small",
    // "--rings"}, so that CLI11 meets "--rings" first and each value right after its option.
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        // Refusals come back as CLI::ParseError, and the tests below need its text to name the
        // option at fault.
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return false;
    }
    return true;
}

TEST(RingOptions, DefaultsAreOffWithEveryStageAndWindowsFromTheWidth)
{
    const RingOptions o;
    EXPECT_FALSE(o.enabled);
    EXPECT_TRUE(o.dead && o.large && o.sorting);
    // An exact comparison is fine here because 3.0 is a literal default that no arithmetic has
    // touched.
    EXPECT_EQ(o.threshold, 3.0);
    std::string message;
    EXPECT_TRUE(CheckRingOptions(o, message)) << message;
    struct Case {
        int width, small, large;
    };
    // width / 100 and width / 32, odd, at least 5 and 15.
    const Case cases[] = {{1, 5, 15},     {256, 5, 15},   {512, 5, 17},  {1024, 11, 33},
                          {2048, 21, 65}, {4000, 41, 125}, {5001, 51, 157}};
    // The cases expect the width divided by 100 and by 32, raised to the next odd number and then
    // to the floors. For width 2048 that is 20 → 21 and 64 → 65; for width 512 it is 5 and 16 →
    // 17; width 1 gets the floors 5 and 15.
    for (const Case& c : cases) {
        EXPECT_EQ(SmallWindow(o, c.width), c.small) << c.width;
        EXPECT_EQ(LargeWindow(o, c.width), c.large) << c.width;
    }
    // Windows that are given win over the ones taken from the width.
    RingOptions given;
    given.small_window = 7;
    given.large_window = 41;
    EXPECT_EQ(SmallWindow(given, 2048), 7);
    EXPECT_EQ(LargeWindow(given, 2048), 41);
}

TEST(RingOptions, CommandLineFillsTheRecord)
{
    RingOptions o;
    std::string error;
    // Both the separate-value form and the "=" form are used, so each must be accepted.
    ASSERT_TRUE(Parse({"--rings", "--rings-small", "9", "--rings-large=41", "--rings-threshold",
                       "4.5", "--rings-no-dead", "--rings-no-sorting"},
                      o, error))
        << error;
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.small_window, 9);
    EXPECT_EQ(o.large_window, 41);
    EXPECT_EQ(o.threshold, 4.5);
    EXPECT_FALSE(o.dead);
    EXPECT_TRUE(o.large);
    EXPECT_FALSE(o.sorting);
    RingOptions plain;
    ASSERT_TRUE(Parse({"--rings"}, plain, error)) << error;
    EXPECT_TRUE(plain.enabled);
    EXPECT_TRUE(plain.dead && plain.large && plain.sorting);
    // With only --rings the window stays 0, which means "take it from the width", as the
    // description test shows with 21 and 65 at width 2048.
    EXPECT_EQ(plain.small_window, 0);
}

TEST(RingOptions, CommandLineRefusesExpertOptionsAloneAndWordsForNumbers)
{
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // The first three cases give an expert option without --rings; the last three give a word, or
    // a fraction where a whole number of columns is needed.
    const Case cases[] = {
        {{"--rings-small", "9"}, "--rings-small"},
        {{"--rings-threshold", "2"}, "--rings-threshold"},
        {{"--rings-no-large"}, "--rings-no-large"},
        {{"--rings", "--rings-small", "nine"}, "--rings-small"},
        {{"--rings", "--rings-large", "4.5"}, "--rings-large"},
        {{"--rings", "--rings-threshold", "high"}, "--rings-threshold"},
    };
    for (const Case& c : cases) {
        RingOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, o, error)) << c.args[0];
        // The refusal must name the option itself, not just fail.
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

// A record with --rings given and the other fields as named.
RingOptions On(int small, int large, double threshold, bool dead = true, bool large_stage = true,
               bool sorting = true)
{
    // Designated initializers must follow the order in which RingOptions declares its fields, so
    // this list keeps that order.
    return {.enabled = true,
            .dead = dead,
            .large = large_stage,
            .sorting = sorting,
            .small_window = small,
            .large_window = large,
            .threshold = threshold};
}

TEST(RingOptions, CheckRefusesEachBadValueNamingItsOption)
{
    struct Case {
        RingOptions options;
        std::string message;
    };
    const double nan = std::nan("");
    const std::string small = "--rings-small takes an odd number of columns from 3 to 1001, not ";
    const std::string large = "--rings-large takes an odd number of columns from 3 to 1001, not ";
    const std::string threshold = "--rings-threshold takes a number above 0 and at most 100, not ";
    // Each case breaks only one value and keeps the rest valid (windows 0, threshold 3), so
    // exactly one message applies. The odd -5 still fails because it is below 3.
    const Case cases[] = {
        {On(4, 0, 3), small + "4"},
        {On(1, 0, 3), small + "1"},
        {On(-5, 0, 3), small + "-5"},
        {On(1003, 0, 3), small + "1003"},
        {On(0, 2, 3), large + "2"},
        {On(0, 1011, 3), large + "1011"},
        {On(0, 0, 0), threshold + "0"},
        {On(0, 0, -1), threshold + "-1"},
        {On(0, 0, 100.5), threshold + "100.5"},
        {On(0, 0, nan), threshold + "nan"},
        {On(0, 0, INFINITY), threshold + "inf"},
        {On(0, 0, 3, false, false, false),
         "--rings-no-dead, --rings-no-large and --rings-no-sorting together leave --rings nothing "
         "to do: keep one stage"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_FALSE(CheckRingOptions(c.options, message)) << c.message;
        // The whole message is compared, including the bad value as formatted: NaN prints as "nan"
        // and INFINITY as "inf".
        EXPECT_EQ(message, c.message);
    }
    // The limits themselves are taken.
    std::string message;
    // Both ends of each range are inclusive.
    EXPECT_TRUE(CheckRingOptions(On(3, 1001, 100), message)) << message;
}

TEST(DescribeRings, SaysTheStagesAndTheNumbersTheyUsed)
{
    struct Case {
        RingOptions options;
        int width;
        const char* text;
    };
    // The threshold and the large window are listed with the dead or the large stage, and the
    // small window with the sorting stage. Groups are separated by semicolons, and zero windows
    // are shown as derived from the width.
    const Case cases[] = {
        {RingOptions{}, 2048, "stripe removal: none"},
        {On(0, 0, 3), 2048,
         "stripe removal: dead, large, sorting; threshold 3, large window 65 columns; small window "
         "21 columns"},
        {On(0, 0, 3), 256,
         "stripe removal: dead, large, sorting; threshold 3, large window 15 columns; small window "
         "5 columns"},
        {On(9, 41, 2.5, false), 2048,
         "stripe removal: large, sorting; threshold 2.5, large window 41 columns; small window 9 "
         "columns"},
        // Parameters of stages that are off are left out, so that equal
        // cleaning gives equal lines.
        {On(9, 41, 2.5, false, false), 2048, "stripe removal: sorting; small window 9 columns"},
        {On(9, 41, 4, true, false, false), 2048,
         "stripe removal: dead; threshold 4, large window 41 columns"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeRings(c.options, c.width), c.text);
    }
}

}  // namespace
