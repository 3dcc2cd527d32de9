/*
 * Builds the factory the engine calls for a run. The factory places the typed file names under the
 * run's directory, picks the writer of the chosen format for the scan's shape and, with --centres,
 * wraps that writer in the centre table. The table's reader for resumed layers opens files of the
 * same format. The factory holds references to the options it is given.
 */
#include "sinograms/sinogram_output.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "engine/batch_text.h"
#include "imageio/sinogram_reader.h"
#include "safety/output_directory.h"
#include "sinograms/centre_table.h"
#include "sinograms/format_outputs.h"
#include "sinograms/sinogram_resume.h"

namespace {

// A kept layer read back from the file of its format.
KeptLayerReader KeptReader(const SinogramFormatOptions& format, const std::string& directory)
{
    // format and directory are captured by value, because the table keeps the reader and calls it
    // after KeptReader has returned. HDF5 reads the single file and picks the layer through
    // read.layer; TIFF and raw read one file per layer.
    return [format, directory](int layer, std::vector<double>& rows, double& part_centre,
                               std::string& error) {
        SinogramReadOptions read;
        std::string path;
        switch (format.format) {
        case SinogramFormat::kHdf5:
            path = format.output_name;
            read.layer = layer;
            break;
        case SinogramFormat::kTiff:
            path = UnderDirectory(directory, Printf("s%04d.tif", layer));
            break;
        case SinogramFormat::kRaw:
            path = UnderDirectory(directory, Printf("s%04d.sin", layer));
            break;
        }
        return ReadKeptSinogram(path, read, rows, part_centre, error);
    };
}

SinogramShape ShapeOf(const BatchScan& scan, const RunStages& stages)
{
    SinogramShape shape;
    shape.width = scan.dark_width;
    shape.shots = scan.run->catalog.nshot;
    for (int i = 0; i < scan.layer_count(); ++i) {
        shape.layers.push_back(scan.LayerAt(i));
    }
    // The provenance depends on the width, so it is taken after the width is set.
    shape.provenance = stages.Provenance(shape.width);
    return shape;
}

std::unique_ptr<RunOutput> FormatOutput(const SinogramFormatOptions& format,
                                        const BatchOptions& options, const BatchScan& scan,
                                        const SinogramShape& shape, RunFiles& files)
{
    // Raw is handled after the switch, so every enum value gets a writer.
    switch (format.format) {
    case SinogramFormat::kTiff:
        return MakeTiffOutput(files, shape);
    case SinogramFormat::kHdf5:
        return MakeHdf5Output(BatchHdf5Info(format, options, scan, shape.provenance),
                              format.output_name, files, shape);
    case SinogramFormat::kRaw:
        break;
    }
    return MakeRawOutput(files, shape);
}

}  // namespace

MakeOutput MakeSinogramOutput(const SinogramFormatOptions& format, const BatchOptions& options)
{
    // given and options are captured by reference, so both must outlive every call of the factory.
    return [&given = format, &options](const BatchScan& scan, const RunStages& stages,
                                       RunFiles& files) -> std::unique_ptr<RunOutput> {
        // The run's own files under --output-dir, where the engine puts the
        // layers' (RunFiles::directory): the names come as typed.
        SinogramFormatOptions format = given;
        // A per-call copy holds the names placed under this run's directory, while the caller's
        // options keep them as typed.
        format.output_name = UnderDirectory(files.directory, given.output_name);
        format.centres_name = UnderDirectory(files.directory, given.centres_name);
        const SinogramShape shape = ShapeOf(scan, stages);
        std::unique_ptr<RunOutput> output = FormatOutput(format, options, scan, shape, files);
        if (format.centres) {
            // share lives on this call's stack and is passed by pointer; the CentreTable
            // constructor copies it. A split_count above zero marks a split task.
            const TableShare share{options.split_index, options.split_count, scan.range_first,
                                   scan.range_last};
            std::string problem;
            output = WithCentreTable(std::move(output), scan.dark_width, scan.run->catalog.nshot,
                                     format.centres_name,
                                     options.split_count > 0 ? &share : nullptr, files,
                                     KeptReader(format, files.directory), problem);
            // When the wrapper cannot be made, the format's writer is dropped and the engine
            // receives null after the reason is printed.
            if (!output) {
                std::fprintf(stderr, "%s: --centres: %s\n", Program(options), problem.c_str());
                return nullptr;
            }
        }
        return output;
    };
}
