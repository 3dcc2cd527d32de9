// The table of sinobatch --centres: one line per layer with the summary's
// centre, the refined estimate and its confidence, and the straight line
// fitted through them. The line is fitted through the values as the table
// prints them, so that `sinobatch merge`, which joins the tables of a
// split run's tasks (centres.I-of-N.csv), fits the very line that one run
// over the whole range fits.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "recon/centre_line_fit.h"

struct CentreRow {
    int layer = 0;
    double part_centre = 0;  // line 4 of s%04d.tmp, pixels
    double centre = 0;       // the refined estimate, pixels, to 4 decimals
    double confidence = 0;   // to 3 decimals
};

// A row with the estimate rounded as the table prints it.
CentreRow RowOf(int layer, double part_centre, double centre, double confidence);

// Task `index` of `count` of a split run over layers first..last.
struct TableShare {
    int index = 0;
    int count = 0;
    int range_first = 0;
    int range_last = 0;
    int step = 1;  // a stride's, shared out as its layers
};

// The first line of a share's table, "# share I of N of layers A:B; " (A:B:S
// for a stride) then `tail`; and the four or five values of such a line,
// false for any other.
std::string ShareLine(const TableShare& share, const std::string& tail);
bool ParseShareLine(const std::string& line, TableShare& share);

// The line through the confident rows (rows ascending by layer).
CentreLine FitRows(const std::vector<CentreRow>& rows);

// Writes the table to `path`: with `share` null, the fit and residual of
// every layer (empty when no layer could be fitted); with a share, a first
// line naming it and those two columns empty, for the merge to fill.
bool WriteCentreTable(const std::string& path, const std::vector<CentreRow>& rows,
                      const TableShare* share, std::string& error);

// Reads a share's table; false with `error` naming the file and the line
// that is not one of such a table.
bool ReadShareTable(const std::string& path, std::vector<CentreRow>& rows, TableShare& share,
                    std::string& error);

// After a complete run or merge: the axis at the first and last layer and
// the tilt, the layers left out for low confidence and those more than 1 px
// off the line; for a share, only its count and that the merge fits the line.
void PrintCentreLine(const std::vector<CentreRow>& rows, const std::string& table,
                     const TableShare* share, FILE* out);

// "centres.I-of-N.csv"
std::string ShareTableName(int index, int count);
