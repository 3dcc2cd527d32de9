// The centre table of sinobatch --centres (centre_csv.h): the line is fitted
// through the values as printed, a share's table carries its place in the
// split and no fit, and a table without a confident layer leaves the fit
// empty rather than printing a line through nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/centre_csv.h"
#include "tests/e2e_harness.h"

namespace {

// Four layers on the exact line centre = 131 + 0.25 × layer. The extra 0.000049 vanishes once
// RowOf rounds the centre to four decimals, so a fit through the printed values leaves residuals
// of 0.0000. Each confidence of 0.9876 prints as 0.988.
std::vector<CentreRow> TiltedRows()
{
    std::vector<CentreRow> rows;
    for (int layer = 4; layer <= 7; ++layer) {
        rows.push_back(RowOf(layer, 130.5, 131.0 + 0.25 * layer + 0.000049, 0.9876));
    }
    return rows;
}

TEST(CentreCsv, RowsAreWhatTheTablePrints)
{
    const CentreRow row = RowOf(12, 130.5, 137.862149999, 0.99649);
    EXPECT_EQ(row.centre, 137.8621);
    EXPECT_EQ(row.confidence, 0.996);
    EXPECT_EQ(row.part_centre, 130.5);
}

// With no share given, the table ends in fit and residual columns. Each row's fit equals its
// centre here, because the rounded centres lie exactly on the line.
TEST(CentreCsv, WholeTableHoldsTheFitAndEachResidual)
{
    e2e::ScanDir dir;
    std::string error;
    ASSERT_TRUE(WriteCentreTable(dir.File("centres.csv"), TiltedRows(), nullptr, error)) << error;
    EXPECT_EQ(dir.ReadText("centres.csv"),
              "layer,part_centre,centre,confidence,fit,residual\n"
              "4,130.500000,132.0000,0.988,132.0000,0.0000\n"
              "5,130.500000,132.2500,0.988,132.2500,0.0000\n"
              "6,130.500000,132.5000,0.988,132.5000,0.0000\n"
              "7,130.500000,132.7500,0.988,132.7500,0.0000\n");
}

// Confidences of 0.05 and 0.2 leave no layer to fit through, so both rows end in two empty fields
// rather than numbers.
TEST(CentreCsv, NoConfidentLayerLeavesTheFitEmpty)
{
    e2e::ScanDir dir;
    std::vector<CentreRow> rows = {RowOf(0, 15.5, 20.1, 0.05), RowOf(1, 15.5, 9.7, 0.2)};
    std::string error;
    ASSERT_TRUE(WriteCentreTable(dir.File("centres.csv"), rows, nullptr, error)) << error;
    EXPECT_EQ(dir.ReadText("centres.csv"),
              "layer,part_centre,centre,confidence,fit,residual\n"
              "0,15.500000,20.1000,0.050,,\n"
              "1,15.500000,9.7000,0.200,,\n");
}

// A share written as 1 of 4 over layers 0 to 31 opens with a comment line naming that place.
// Reading it back recovers the place and each row's four printed columns.
TEST(CentreCsv, ShareTableReadsBackAsWritten)
{
    e2e::ScanDir dir;
    const TableShare share{1, 4, 0, 31};
    std::string error;
    ASSERT_TRUE(WriteCentreTable(dir.File("centres.1-of-4.csv"), TiltedRows(), &share, error))
        << error;
    const auto text = dir.ReadText("centres.1-of-4.csv");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->substr(0, text->find('\n')),
              "# share 1 of 4 of layers 0:31; sinobatch merge joins the shares into centres.csv "
              "and fits the line");
    // A share's rows leave fit and residual empty; the first line says the merge fits the line.
    EXPECT_NE(text->find("\n4,130.500000,132.0000,0.988,,\n"), std::string::npos) << *text;

    std::vector<CentreRow> rows;
    TableShare read;
    ASSERT_TRUE(ReadShareTable(dir.File("centres.1-of-4.csv"), rows, read, error)) << error;
    EXPECT_EQ(read.index, 1);
    EXPECT_EQ(read.count, 4);
    EXPECT_EQ(read.range_first, 0);
    EXPECT_EQ(read.range_last, 31);
    // A fresh TiltedRows holds values RowOf has already rounded, so exact equality holds only if
    // writing and reading back lose nothing further.
    const std::vector<CentreRow> written = TiltedRows();
    ASSERT_EQ(rows.size(), written.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].layer, written[k].layer);
        EXPECT_EQ(rows[k].part_centre, written[k].part_centre);
        EXPECT_EQ(rows[k].centre, written[k].centre);
        EXPECT_EQ(rows[k].confidence, written[k].confidence);
    }
    EXPECT_EQ(ShareTableName(1, 4), "centres.1-of-4.csv");
}

// Each malformed text must fail, and the error must name the line at fault. The check is a
// substring match, so the message may say more.
TEST(CentreCsv, ShareTableRefusesWhatIsNotOne)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"layer,part_centre,centre,confidence,fit,residual\n", "line 1: not the first line"},
        {"# share 0 of 2 of layers 0:9\nlayer,centre\n", "line 2: not the heading"},
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "3,1.0,nan,0.5,,\n",
         "line 3: '3,1.0,nan,0.5,,' is not a layer's line"},
        // A layer is plain decimal digits, and each is on one line.
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "-0,1.0,2.0,0.5,,\n",
         "line 3: '-0,1.0,2.0,0.5,,' is not a layer's line"},
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "0,1.0,2.0,0.5,,\n+1,1.0,2.0,0.5,,\n",
         "line 4: '+1,1.0,2.0,0.5,,' is not a layer's line"},
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         " 1,1.0,2.0,0.5,,\n",
         "line 3: ' 1,1.0,2.0,0.5,,' is not a layer's line"},
        // Its values are numbers as options are: no blank before one, none
        // beyond a double's range.
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "1, 1.0,2.0,0.5,,\n",
         "line 3: '1, 1.0,2.0,0.5,,' is not a layer's line"},
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "1,1.0,2.0,\t0.5,,\n",
         "line 3: '1,1.0,2.0,\t0.5,,' is not a layer's line"},
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "1,1.0,1e-400,0.5,,\n",
         "line 3: '1,1.0,1e-400,0.5,,' is not a layer's line"},
        {"# share 0 of 2 of layers 0:9\nlayer,part_centre,centre,confidence,fit,residual\n"
         "1,1.0,2.0,0.5,,\n2,1.0,2.0,0.5,,\n1,1.0,2.5,0.5,,\n",
         "line 5: layer 1 again, first on line 3; a centre table has one row per layer"},
    };
    e2e::ScanDir dir;
    // The same file in one directory is rewritten for each case, so no text from an earlier case
    // is left to read.
    for (const Case& c : cases) {
        dir.WriteText("centres.0-of-2.csv", c.text);
        std::vector<CentreRow> rows;
        TableShare share;
        std::string error;
        EXPECT_FALSE(ReadShareTable(dir.File("centres.0-of-2.csv"), rows, share, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
