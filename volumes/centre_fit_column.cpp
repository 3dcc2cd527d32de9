/*
 * Reads a comma-separated centre table line by line: blank and '#' lines are skipped, and the
 * first other line must be a header naming `layer` and `fit` columns. Each later row needs a layer
 * number that appears on no other row; a row with an empty fit is passed over, and any other fit
 * is parsed into `fits`. The first bad line stops the read with an error naming it. `fits` is
 * never cleared, so it keeps the caller's entries and, on failure, the rows read before the bad
 * line.
 */
#include "volumes/centre_fit_column.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/real_number.h"
#include "engine/batch_options.h"
#include "safety/file_failure.h"
#include "safety/regular_file.h"

namespace {

// getline drops a trailing empty field, so "a,b," gives "a" and "b", and the check below adds the
// third, empty field. No quoting is handled, and spaces stay in the fields.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

// The first column of that name wins; -1 when none has it.
int ColumnOf(const std::vector<std::string>& header, const std::string& name)
{
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

bool ReadFitColumn(const std::string& path, std::map<int, double>& fits, std::string& error)
{
    // A pipe or a device would be waited on, or read without end.
    if (std::error_code ec; std::filesystem::exists(path, ec) && !RegularFile(path)) {
        error = "cannot read the centre table " + path + ": not a regular file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = FileFailure("cannot read the centre table " + path, errno);
        return false;
    }
    std::string line;
    // Counts every line, skipped ones too, so messages match the file's line numbers.
    int number = 0;
    int layer_column = -1;
    int fit_column = -1;
    std::map<int, int> line_of;  // layer -> the line of its row
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = Fields(line);
        if (layer_column < 0) {
            layer_column = ColumnOf(fields, "layer");
            fit_column = ColumnOf(fields, "fit");
            if (layer_column < 0 || fit_column < 0) {
                error = path + " line " + std::to_string(number) +
                        ": a centre table begins with a header naming its layer and fit "
                        "columns (as sinobatch --centres writes), not \"" + line + "\"";
                return false;
            }
            continue;
        }
        int layer = 0;
        double fit = 0;
        // A layer column of 0 and a fit column of 3 need at least 4 fields.
        const size_t needed = static_cast<size_t>(std::max(layer_column, fit_column)) + 1;
        if (fields.size() < needed ||
            !ParseLayerNumber(fields[static_cast<size_t>(layer_column)], layer)) {
            error = path + " line " + std::to_string(number) + ": not a row of a centre table: \"" +
                    line + "\"";
            return false;
        }
        // A layer is recorded even when its fit is empty, so a repeat of it is still refused.
        if (const auto [first, fresh] = line_of.emplace(layer, number); !fresh) {
            error = path + " line " + std::to_string(number) + ": layer " + std::to_string(layer) +
                    " again, first on line " + std::to_string(first->second) +
                    "; a centre table has one row per layer";
            return false;
        }
        const std::string& fit_text = fields[static_cast<size_t>(fit_column)];
        if (fit_text.empty()) {
            continue;  // a layer the line could not be fitted through
        }
        if (!ParseRealNumber(fit_text, fit)) {
            error = path + " line " + std::to_string(number) + ": the fit \"" + fit_text +
                    "\" is not a number";
            return false;
        }
        // Overwrites any value the caller already held for this layer.
        fits[layer] = fit;
    }
    // bad() separates a read failure from the normal end of the file.
    if (in.bad()) {
        error = FileFailure("cannot read the centre table " + path, errno);
        return false;
    }
    // A file with only blank or '#' lines fails here. A header with no rows succeeds and adds
    // nothing.
    if (layer_column < 0) {
        error = path + ": an empty centre table";
        return false;
    }
    return true;
}
