// The options of --rings: their defaults, what the command line puts in the
// record, every refusal naming its option, and the line that describes how
// a sinogram was cleaned.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "ring_options.h"

namespace {

// Parses `args` (after the program name) into a fresh record; false with
// CLI11's message when CLI11 refuses them.
bool Parse(const std::vector<std::string>& args, RingOptions& options, std::string& error)
{
    CLI::App app{"test"};
    AddRingOptions(app, options);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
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
    EXPECT_EQ(o.threshold, 3.0);
    std::string message;
    EXPECT_TRUE(CheckRingOptions(o, message)) << message;
    struct Case {
        int width, small, large;
    };
    // width / 100 and width / 32, odd, at least 5 and 15.
    const Case cases[] = {{1, 5, 15},     {256, 5, 15},   {512, 5, 17},  {1024, 11, 33},
                          {2048, 21, 65}, {4000, 41, 125}, {5001, 51, 157}};
    for (const Case& c : cases) {
        EXPECT_EQ(SmallWindow(o, c.width), c.small) << c.width;
        EXPECT_EQ(LargeWindow(o, c.width), c.large) << c.width;
    }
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
    EXPECT_EQ(plain.small_window, 0);
}

TEST(RingOptions, CommandLineRefusesExpertOptionsAloneAndWordsForNumbers)
{
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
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
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(RingOptions, CheckRefusesEachBadValueNamingItsOption)
{
    struct Case {
        int small, large;
        double threshold;
        bool dead, large_stage, sorting;
        std::string message;
    };
    const double nan = std::nan("");
    const std::string small = "--rings-small takes an odd number of columns from 3 to 1001, not ";
    const std::string large = "--rings-large takes an odd number of columns from 3 to 1001, not ";
    const std::string threshold = "--rings-threshold takes a number above 0 and at most 100, not ";
    const Case cases[] = {
        {4, 0, 3, true, true, true, small + "4"},
        {1, 0, 3, true, true, true, small + "1"},
        {-5, 0, 3, true, true, true, small + "-5"},
        {1003, 0, 3, true, true, true, small + "1003"},
        {0, 2, 3, true, true, true, large + "2"},
        {0, 1011, 3, true, true, true, large + "1011"},
        {0, 0, 0, true, true, true, threshold + "0"},
        {0, 0, -1, true, true, true, threshold + "-1"},
        {0, 0, 100.5, true, true, true, threshold + "100.5"},
        {0, 0, nan, true, true, true, threshold + "nan"},
        {0, 0, INFINITY, true, true, true, threshold + "inf"},
        {0, 0, 3, false, false, false,
         "--rings-no-dead, --rings-no-large and --rings-no-sorting together leave --rings nothing "
         "to do: keep one stage"},
    };
    for (const Case& c : cases) {
        RingOptions o;
        o.enabled = true;
        o.small_window = c.small;
        o.large_window = c.large;
        o.threshold = c.threshold;
        o.dead = c.dead;
        o.large = c.large_stage;
        o.sorting = c.sorting;
        std::string message;
        EXPECT_FALSE(CheckRingOptions(o, message)) << c.message;
        EXPECT_EQ(message, c.message);
    }
    // The limits themselves are taken.
    RingOptions o;
    o.enabled = true;
    o.small_window = 3;
    o.large_window = 1001;
    o.threshold = 100;
    std::string message;
    EXPECT_TRUE(CheckRingOptions(o, message)) << message;
}

TEST(DescribeRings, SaysTheStagesAndTheNumbersTheyUsed)
{
    struct Case {
        bool enabled, dead, large, sorting;
        int small, large_window;
        double threshold;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {false, true, true, true, 0, 0, 3, 2048, "stripe removal: none"},
        {true, true, true, true, 0, 0, 3, 2048,
         "stripe removal: dead, large, sorting; threshold 3, large window 65 columns; small window "
         "21 columns"},
        {true, true, true, true, 0, 0, 3, 256,
         "stripe removal: dead, large, sorting; threshold 3, large window 15 columns; small window "
         "5 columns"},
        {true, false, true, true, 9, 41, 2.5, 2048,
         "stripe removal: large, sorting; threshold 2.5, large window 41 columns; small window 9 "
         "columns"},
        // Parameters of stages that are off are left out, so that equal
        // cleaning gives equal lines.
        {true, false, false, true, 9, 41, 2.5, 2048,
         "stripe removal: sorting; small window 9 columns"},
        {true, true, false, false, 9, 41, 4, 2048,
         "stripe removal: dead; threshold 4, large window 41 columns"},
    };
    for (const Case& c : cases) {
        RingOptions o;
        o.enabled = c.enabled;
        o.dead = c.dead;
        o.large = c.large;
        o.sorting = c.sorting;
        o.small_window = c.small;
        o.large_window = c.large_window;
        o.threshold = c.threshold;
        EXPECT_EQ(DescribeRings(o, c.width), c.text);
    }
}

}  // namespace
