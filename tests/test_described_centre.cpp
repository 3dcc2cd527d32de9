// The centre a slice's description records, which --resume reads back: the
// text between "centre: " and " px" is one real number, read as options are.
#include <gtest/gtest.h>

#include <string>

#include "volumes/recon_resume.h"

namespace {

std::string Description(const std::string& centre_line)
{
    return "sinorecon slice\nlayer: 1\n" + centre_line + "method: fbp\n";
}

TEST(DescribedCentre, ReadsTheCentreLine)
{
    double centre = 0;
    ASSERT_TRUE(DescribedCentre(Description("centre: 63.500000 px\n"), centre));
    EXPECT_EQ(centre, 63.5);
    ASSERT_TRUE(DescribedCentre(Description("centre: -0.250000 px\n"), centre));
    EXPECT_EQ(centre, -0.25);
}

TEST(DescribedCentre, RefusesALineThatIsNotOneNumber)
{
    const std::string lines[] = {
        "",                          // no centre line
        "centre: px\n",
        "centre:  63.5 px\n",       // a blank before the number
        "centre: \n63.5 px\n",
        "centre: 63.5x px\n",
        "centre: 63.5px\n",
        "centre: 63.5 pixels\n",
        "centre: nan px\n",
        "centre: inf px\n",
        "centre: 1e-400 px\n",      // below a double's range
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        double centre = 0;
        EXPECT_FALSE(DescribedCentre(Description(line), centre));
    }
    double centre = 0;
    EXPECT_FALSE(DescribedCentre("sinorecon slice\ncentre: 63.5 px", centre));  // no line end
}

}  // namespace
