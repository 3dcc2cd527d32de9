/*
 * Writes, reads and reports the per-layer centre table. RowOf rounds each estimate to the
 * precision the table prints, so FitRows fits the same line whether the rows come from a run or
 * are read back from share files by ReadShareTable. WriteCentreTable fills the fit and residual
 * columns only for a whole-range table; a share gets a first line from ShareLine and leaves those
 * columns empty. ReadShareTable checks that first line with ParseShareLine, then requires the
 * exact heading, then parses each row and rejects repeated layers. PrintCentreLine fits again and
 * prints the axis, tilt and the layers worth a look.
 */
#include "engine/centre_csv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "core/real_number.h"
#include "engine/batch_options.h"
#include "engine/batch_text.h"
#include "recon/centre_estimate.h"
#include "core/resources.h"

namespace {

// The test in PrintCentreLine is strictly greater than, so a layer exactly 1.0 px off the fit is
// not listed.
constexpr double kOffTheLine = 1.0;  // pixels: layers further off are named
// ReadShareTable compares the second line of a share to this text exactly, so any table written
// with a different heading is refused.
constexpr const char* kHeader = "layer,part_centre,centre,confidence,fit,residual";

// The value `format` prints, read back: what a reader of the table gets.
double AsPrinted(const char* format, double value)
{
    // For example, 512.34567 printed with "%.4f" gives "512.3457", which reads back as 512.3457.
    // That is the value a reader of the file sees.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::strtod(text, nullptr);
}

// One line of the table into `row`; false when it is not one.
bool ParseRow(const std::string& line, CentreRow& row)
{
    // Only the layer and the next three fields are read. Whatever follows the fourth comma (fit
    // and residual) is ignored, so a share's empty columns and a full table's filled ones both
    // parse. A line must still have that fourth comma.
    const size_t comma = line.find(',');
    if (comma == std::string::npos || !ParseLayerNumber(line.substr(0, comma), row.layer)) {
        return false;
    }
    // `at` is the comma before the field being read; each field is the text up to the next comma.
    size_t at = comma;
    double* fields[] = {&row.part_centre, &row.centre, &row.confidence};
    for (double* field : fields) {
        const size_t next = line.find(',', at + 1);
        if (next == std::string::npos ||
            !ParseRealNumber(line.substr(at + 1, next - at - 1), *field)) {
            return false;
        }
        at = next;
    }
    return true;
}

}  // namespace

std::string ShareTableName(int index, int count)
{
    return "centres." + std::to_string(index) + "-of-" + std::to_string(count) + ".csv";
}

std::string ShareLine(const TableShare& share, const std::string& tail)
{
    // The step is printed only when above 1, so a plain range reads "A:B" and ParseShareLine then
    // sets step 1.
    const std::string step = share.step > 1 ? Printf(":%d", share.step) : std::string();
    return Printf("# share %d of %d of layers %d:%d%s; ", share.index, share.count,
                  share.range_first, share.range_last, step.c_str()) +
           tail;
}

bool ParseShareLine(const std::string& line, TableShare& share)
{
    // %n stores how many characters the four numbers took and does not count in sscanf's result,
    // hence the test against 4.
    int end = 0;
    if (std::sscanf(line.c_str(), "# share %d of %d of layers %d:%d%n", &share.index, &share.count,
                    &share.range_first, &share.range_last, &end) != 4) {
        return false;
    }
    share.step = 1;
    int more = 0;
    // When ':' follows B, a step of at least 1 must follow it: "layers 10:40:3;" gives step 3.
    // Reading line[end] is valid even at the end of the string, where it is the terminating null.
    if (line[static_cast<size_t>(end)] == ':' &&
        (std::sscanf(line.c_str() + end, ":%d%n", &share.step, &more) != 1 || share.step < 1)) {
        return false;
    }
    return true;
}

CentreRow RowOf(int layer, double part_centre, double centre, double confidence)
{
    // Only centre and confidence are rounded, since they are all the fit uses; part_centre is kept
    // as given.
    return {layer, part_centre, AsPrinted("%.4f", centre), AsPrinted("%.3f", confidence)};
}

CentreLine FitRows(const std::vector<CentreRow>& rows)
{
    // The fit leaves out rows whose confidence is below kLowConfidence; line.used says, row by
    // row, which ones it took.
    std::vector<LayerCentre> layers;
    for (const CentreRow& row : rows) {
        layers.push_back({row.layer, row.centre, row.confidence});
    }
    return FitCentreLine(layers, kLowConfidence);
}

bool WriteCentreTable(const std::string& path, const std::vector<CentreRow>& rows,
                      const TableShare* share, std::string& error)
{
    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) {
        error = Printf("cannot create %s (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    const CentreLine line = FitRows(rows);
    // One confident layer gives a level line; none gives no line at all.
    bool any_fitted = false;
    for (const bool used : line.used) {
        any_fitted = any_fitted || used;
    }
    if (share != nullptr) {
        std::fprintf(file.get(), "%s\n",
                     ShareLine(*share, "sinobatch merge joins the shares into centres.csv and "
                                       "fits the line").c_str());
    }
    std::fprintf(file.get(), "%s\n", kHeader);
    for (const CentreRow& row : rows) {
        std::fprintf(file.get(), "%d,%f,%.4f,%.3f,", row.layer, row.part_centre, row.centre,
                     row.confidence);
        // When the fit columns are not written, the single "," leaves both of them empty, so every
        // row still has six fields.
        if (share == nullptr && any_fitted) {
            const double fit = line.At(row.layer);
            std::fprintf(file.get(), "%.4f,%.4f", fit, row.centre - fit);
        } else {
            std::fprintf(file.get(), ",");
        }
        std::fprintf(file.get(), "\n");
    }
    // Closing through release() reports a failure to flush buffered output as a write error, and
    // the handle does not close the file a second time.
    if (std::fclose(file.release()) != 0) {
        error = Printf("cannot write %s (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool ReadShareTable(const std::string& path, std::vector<CentreRow>& rows, TableShare& share,
                    std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    // `number` is the 1-based number of the line that failed.
    const auto fault = [&](const std::string& what) {
        error = path + " line " + std::to_string(number) + ": " + what;
        return false;
    };
    ++number;
    if (!std::getline(in, line) || !ParseShareLine(line, share)) {
        return fault("not the first line of a share's table (# share I of N of layers A:B)");
    }
    ++number;
    if (!std::getline(in, line) || line != kHeader) {
        return fault(std::string("not the heading ") + kHeader);
    }
    rows.clear();
    std::map<int, int> line_of;  // layer -> the line of its row
    while (std::getline(in, line)) {
        ++number;
        CentreRow row;
        if (!ParseRow(line, row)) {
            return fault("'" + line + "' is not a layer's line");
        }
        // emplace keeps the first entry for a layer, so on a repeat `first` points at the line
        // where that layer first appeared.
        if (const auto [first, fresh] = line_of.emplace(row.layer, number); !fresh) {
            return fault("layer " + std::to_string(row.layer) + " again, first on line " +
                         std::to_string(first->second) + "; a centre table has one row per layer");
        }
        rows.push_back(row);
    }
    // A table with a heading but no rows is accepted, with `rows` left empty.
    return true;
}

void PrintCentreLine(const std::vector<CentreRow>& rows, const std::string& table,
                     const TableShare* share, FILE* out)
{
    // An empty table prints nothing, not even the count.
    if (rows.empty()) {
        return;
    }
    if (share != nullptr) {
        std::fprintf(out,
                     "centres: %s: %zu layers; sinobatch merge fits the line through the layers "
                     "of every share\n",
                     table.c_str(), rows.size());
        return;
    }
    const CentreLine line = FitRows(rows);
    std::vector<std::string> doubtful;
    std::vector<std::string> off;
    int fitted = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const CentreRow& row = rows[k];
        // line.used is indexed like `rows`, which FitRows passed to the fit in the same order.
        fitted += line.used[k] ? 1 : 0;
        if (row.confidence < kLowConfidence) {
            doubtful.push_back(Printf("%d (%.2f)", row.layer, row.confidence));
        }
        // Residuals are taken only when a tilted line was fitted. A single confident layer leaves
        // line.fitted false and is reported by its intercept below.
        if (line.fitted) {
            const double residual = row.centre - line.At(row.layer);
            if (std::fabs(residual) > kOffTheLine) {
                off.push_back(Printf("%d (%+.2f)", row.layer, residual));
            }
        }
    }
    // The rows are taken to ascend by layer, so the front and back rows give the ends of the
    // range.
    const int first = rows.front().layer;
    const int last = rows.back().layer;
    std::fprintf(out, "centres: %s: %zu layers, %d fitted\n", table.c_str(), rows.size(), fitted);
    if (line.fitted) {
        std::fprintf(out, "axis: %.2f px at layer %d, %.2f px at layer %d, tilt %.4f px per row\n",
                     line.At(first), first, line.At(last), last, line.tilt);
    } else if (fitted == 1) {
        std::fprintf(out, "axis: %.2f px (one confident layer, no tilt)\n", line.intercept);
    } else {
        std::fprintf(out,
                     "axis: no fit: no layer has confidence %.2f or more; the fit and residual "
                     "columns are empty\n",
                     kLowConfidence);
    }
    // Prints nothing for an empty list; otherwise the items follow `what`, separated by commas, as
    // in "layers 3 (0.12), 7 (0.20)".
    auto list = [out](const char* what, const std::vector<std::string>& items) {
        if (items.empty()) {
            return;
        }
        std::fprintf(out, "%s", what);
        const char* gap = " ";
        for (const std::string& item : items) {
            std::fprintf(out, "%s%s", gap, item.c_str());
            gap = ", ";
        }
        std::fprintf(out, "\n");
    };
    list("low confidence, not fitted: layers", doubtful);
    list("more than 1 px off the fit: layers", off);
}
