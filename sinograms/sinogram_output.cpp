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

// --rings: the rows reach the writers through the wrapper that cleans them
// (layer_output.h), which passes on the rows and the files; what the run
// asks of its files goes to the writers it wraps.
class CleanedSinograms : public RunOutput {
public:
    CleanedSinograms(std::unique_ptr<RunOutput> cleaned, RunOutput& writers)
        : cleaned_(std::move(cleaned)), writers_(writers)
    {
    }
    bool Start(std::string& error) override { return cleaned_->Start(error); }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        return cleaned_->OpenLayer(layer, width, shots, error);
    }
    bool FinishRun(std::string& error) override { return cleaned_->FinishRun(error); }
    void AbandonRun() override { cleaned_->AbandonRun(); }
    void KeepEarlierFile() override { cleaned_->KeepEarlierFile(); }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return cleaned_->LayerNames(layer);
    }
    std::vector<OutputName> RunNames() const override { return cleaned_->RunNames(); }
    long long LayerBytes(int width, int shots) const override
    {
        return cleaned_->LayerBytes(width, shots);
    }
    long long RunBytes() const override { return cleaned_->RunBytes(); }

    std::string WholeFile() const override { return writers_.WholeFile(); }
    bool EarlierRunComplete() override { return writers_.EarlierRunComplete(); }
    bool EarlierLayerComplete(int layer) override { return writers_.EarlierLayerComplete(layer); }
    bool KeepLayer(int layer, std::string& error) override
    {
        return writers_.KeepLayer(layer, error);
    }
    bool LayersOutliveFailure() const override { return writers_.LayersOutliveFailure(); }
    std::string ReplacedText() const override { return writers_.ReplacedText(); }
    std::vector<std::string> PlanLines() const override { return writers_.PlanLines(); }
    std::string PlannedFiles() const override { return writers_.PlannedFiles(); }
    void PrintResults(FILE* out) const override { writers_.PrintResults(out); }

private:
    std::unique_ptr<RunOutput> cleaned_;
    RunOutput& writers_;  // owned by cleaned_
};

// A kept layer read back from the file of its format.
KeptLayerReader KeptReader(const SinogramFormatOptions& format, const std::string& directory)
{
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
    shape.provenance = stages.Provenance(shape.width);
    return shape;
}

std::unique_ptr<RunOutput> FormatOutput(const SinogramFormatOptions& format,
                                        const BatchOptions& options, const BatchScan& scan,
                                        const SinogramShape& shape, RunFiles& files)
{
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
    return [&format, &options](const BatchScan& scan, const RunStages& stages,
                               RunFiles& files) -> std::unique_ptr<RunOutput> {
        const SinogramShape shape = ShapeOf(scan, stages);
        std::unique_ptr<RunOutput> output = FormatOutput(format, options, scan, shape, files);
        if (format.centres) {
            const TableShare share{options.split_index, options.split_count, scan.range_first,
                                   scan.range_last};
            std::string problem;
            output = WithCentreTable(std::move(output), scan.dark_width, scan.run->catalog.nshot,
                                     format.centres_name,
                                     options.split_count > 0 ? &share : nullptr, files,
                                     KeptReader(format, files.directory), problem);
            if (!output) {
                std::fprintf(stderr, "%s: --centres: %s\n", Program(options), problem.c_str());
                return nullptr;
            }
        }
        // Outermost: the centre table and the file both take the cleaned rows.
        if (options.stages.rings.enabled) {
            RunOutput& writers = *output;
            output = std::make_unique<CleanedSinograms>(
                WithRingRemoval(std::move(output), options.stages.rings), writers);
        }
        return output;
    };
}
