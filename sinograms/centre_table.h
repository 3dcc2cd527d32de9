// sinobatch --centres: the refined centre estimate of every layer, beside
// the summary's, in centres.csv, and a straight line through them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/centre_csv.h"
#include "engine/layer_output.h"

// A layer --resume keeps, read back: its sinogram as the file holds it
// (shots x width values) and line 4 of its summary; false with `error`
// naming the file.
using KeptLayerReader = std::function<bool(int layer, std::vector<double>& rows,
                                           double& part_centre, std::string& error)>;

// Wraps the run's output: every layer's rows also go to a copy from which
// the layer's centre is estimated when the layer is finished; a layer
// --resume keeps is read back with `read_kept` and estimated again. The
// table, `csv_name`, is put in place with the run's last files
// (RunFiles::at_end); a task of a split run (`share` not null) writes its
// share's table, which sinobatch merge joins. After a complete run the
// output prints the axis position at the first and last layer, the tilt in
// pixels per row, the layers left out for low confidence and the layers
// more than 1 px off the line. Null with `error` when the shape does not
// suit the estimate.
std::unique_ptr<RunOutput> WithCentreTable(std::unique_ptr<RunOutput> inner, int width, int shots,
                                           const std::string& csv_name, const TableShare* share,
                                           RunFiles& files, KeptLayerReader read_kept,
                                           std::string& error);
