// The `fit` column of a centre table (sinobatch --centres, sinobatch merge):
// the centre a reconstruction takes for each layer of a tilted axis.
#pragma once

#include <map>
#include <string>

// Layer -> fit of every row whose fit is not empty. False with `error`
// naming the file and the line when the file cannot be read or a line is
// not one of such a table (no `layer` or `fit` column in the header).
bool ReadFitColumn(const std::string& path, std::map<int, double>& fits, std::string& error);
