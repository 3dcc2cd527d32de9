// sinobatch --centres: the refined centre estimate of every layer, beside
// the summary's, in centres.csv, and a straight line through them.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/centre_csv.h"
#include "engine/layer_output.h"

class CentreTable;

// Wraps the run's output: every layer's rows also go to a copy from which
// the layer's centre is estimated when the layer is finished. The table,
// `csv_name`, is put in place with the run's last files (RunFiles::at_end);
// a task of a split run (`share` not null) writes its share's table, which
// sinobatch merge joins. `table` receives the object that prints the fit at
// the end; it lives as long as the returned output. Null with `error` when
// the shape does not suit the estimate.
std::unique_ptr<RunOutput> WithCentreTable(std::unique_ptr<RunOutput> inner, int width, int shots,
                                           const std::string& csv_name, const TableShare* share,
                                           RunFiles& files, CentreTable*& table,
                                           std::string& error);

// A layer --resume kept: its centre estimated again from its sinogram as
// the file holds it (`rows`, shots x width), beside `part_centre`, line 4
// of its summary. False with `error` when no estimate can be made.
bool AddKeptLayer(CentreTable& table, int layer, double part_centre,
                  const std::vector<double>& rows, std::string& error);

// Prints, after a complete run: the axis position at the first and last
// layer, the tilt in pixels per row, the layers left out for low
// confidence and the layers more than 1 px off the line.
void PrintCentreLine(const CentreTable& table, FILE* out);
