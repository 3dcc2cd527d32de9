// An unknown option is refused with status 2, and when it is a slip of one
// the program (or the sinoview command) knows, the line after CLI11's first
// names that one; makescan says it on its own line. A name far from every
// option gets the message it always had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/closest_option.h"
#include "tests/e2e_harness.h"

namespace {

// One refused run: the program, its arguments and the exact standard error expected; every case
// shares status 2 and an empty standard output.
struct TypoCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string err;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TypoCase& c, std::ostream* os)
{
    *os << c.name;
}

class Typo : public ::testing::TestWithParam<TypoCase> {};

// Runs each program in a fresh scan directory with nothing written to it, so any entry found
// afterwards was left by the refused run.
TEST_P(Typo, NamesTheNearestOption)
{
    const TypoCase& c = GetParam();
    e2e::ScanDir dir;
    const e2e::RunResult r = dir.Run(c.program, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // A refusal must write nothing at all, not even an empty output file.
    EXPECT_TRUE(e2e::Contents(dir).empty());
}

// The closing line every CLI11 refusal here ends with, after any suggestion lines; makescan's
// cases end with their own line instead.
const std::string kHelp = "Run with --help for more information.\n";

// In batch_two_with_values each unknown option gets its own suggestion line in the order given,
// with its value dropped (--layer=3 is named --layer), while CLI11's first line lists the
// unexpected words the other way round. A subcommand is matched only against its own options, so
// merge --rings gets no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Programs, Typo,
    ::testing::Values(
        TypoCase{"batch_layer", "sinobatch", {"--layer", "3"},
                 "The following arguments were not expected: 3 --layer\n"
                 "sinobatch: unknown option --layer; did you mean --layers?\n" + kHelp},
        TypoCase{"batch_two_with_values", "sinobatch", {"--layer=3", "--formt", "tiff"},
                 "The following arguments were not expected: tiff --formt --layer=3\n"
                 "sinobatch: unknown option --layer; did you mean --layers?\n"
                 "sinobatch: unknown option --formt; did you mean --format?\n" + kHelp},
        TypoCase{"batch_one_dash", "sinobatch", {"-centres"},
                 "The following argument was not expected: -centres\n"
                 "sinobatch: unknown option -centres; did you mean --centres?\n" + kHelp},
        TypoCase{"batch_far", "sinobatch", {"--zebra"},
                 "The following argument was not expected: --zebra\n" + kHelp},
        TypoCase{"batch_merge_own_options", "sinobatch", {"merge", "--outptu", "x.h5"},
                 "The following arguments were not expected: x.h5 --outptu\n"
                 "sinobatch: unknown option --outptu; did you mean --output?\n" + kHelp},
        TypoCase{"batch_merge_not_the_run_options", "sinobatch", {"merge", "--rings"},
                 "The following argument was not expected: --rings\n" + kHelp},
        TypoCase{"recon_centre", "sinorecon", {"--centr", "fit"},
                 "The following argument was not expected: --centr\n"
                 "sinorecon: unknown option --centr; did you mean --centre?\n" + kHelp},
        TypoCase{"recon_swapped", "sinorecon", {"--mehtod", "fast"},
                 "The following argument was not expected: --mehtod\n"
                 "sinorecon: unknown option --mehtod; did you mean --method?\n" + kHelp},
        TypoCase{"view_sinogram", "sinoview", {"sinogram", "s.sin", "--widht", "9"},
                 "The following arguments were not expected: 9 --widht\n"
                 "sinoview: unknown option --widht; did you mean --width?\n" + kHelp},
        TypoCase{"view_slice", "sinoview", {"slice", "s.sin", "--sze", "9"},
                 "The following arguments were not expected: 9 --sze\n"
                 "sinoview: unknown option --sze; did you mean --size?\n" + kHelp},
        TypoCase{"view_centres", "sinoview", {"centres", "s.sin", "--stpe", "2"},
                 "The following arguments were not expected: 2 --stpe\n"
                 "sinoview: unknown option --stpe; did you mean --step?\n" + kHelp},
        TypoCase{"view_centre", "sinoview", {"centre", "s.sin", "--form=3"},
                 "The following argument was not expected: --form=3\n"
                 "sinoview: unknown option --form; did you mean --from?\n" + kHelp},
        TypoCase{"view_volume", "sinoview", {"volume", "rec", "--output-dri", "x"},
                 "The following arguments were not expected: x --output-dri\n"
                 "sinoview: unknown option --output-dri; did you mean --output-dir?\n" + kHelp},
        TypoCase{"makescan_width", "makescan", {"scan", "--widht", "9"},
                 "makescan: unknown option '--widht'; did you mean --width?\n"
                 "Try 'makescan --help' for the options.\n"},
        TypoCase{"makescan_value", "makescan", {"scan", "--i0-evry=4"},
                 "makescan: unknown option '--i0-evry=4'; did you mean --i0-every?\n"
                 "Try 'makescan --help' for the options.\n"},
        TypoCase{"makescan_far", "makescan", {"scan", "--zebra", "1"},
                 "makescan: unknown option '--zebra'\nTry 'makescan --help' for the options.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One lookup: the name as typed and the option ClosestOption must return for it.
struct NearCase {
    const char* given;
    const char* nearest;  // "" for none
};

class Nearest : public ::testing::TestWithParam<NearCase> {};

// One edit for a short name, two for a longer one, and the first of equals.
TEST_P(Nearest, WithinTheEditsTheNameAllows)
{
    // --centre and --center are both one insertion away from --centr, and --centre wins because it
    // comes first. A transposition such as --siez counts as one edit. The two substitutions in
    // --xixe are too many for a short name. A name that is already known, such as --output, gets
    // no suggestion.
    const std::vector<std::string> known = {"--arc",    "--size",   "--centre", "--center",
                                            "--layers", "--output", "--output-dir", "-o"};
    // The result is compared as a string, so no match must come back as the empty string rather
    // than as a missing value.
    EXPECT_EQ(ClosestOption(GetParam().given, known), GetParam().nearest);
}

// --src is one substitution from --arc and finds it, while --sr is two edits away and does not. -p
// is one substitution from -o, yet the expected answer is still none. The empty name and a bare --
// also get no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Names, Nearest,
    ::testing::Values(NearCase{"--layer", "--layers"}, NearCase{"--laeyrs", "--layers"},
                      NearCase{"--lyr", ""}, NearCase{"--centr", "--centre"},
                      NearCase{"--cenre", "--centre"}, NearCase{"--src", "--arc"},
                      NearCase{"--sr", ""}, NearCase{"--sizes", "--size"},
                      NearCase{"--siez", "--size"}, NearCase{"--xize", "--size"},
                      NearCase{"--xixe", ""}, NearCase{"--outptudir", "--output-dir"},
                      NearCase{"--output", ""}, NearCase{"-p", ""}, NearCase{"--", ""},
                      NearCase{"", ""}));

}  // namespace
