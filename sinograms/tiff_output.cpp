// The tiff format: s%04d.tif, one float32 image of width x shots per layer,
// each value the raw file's double rounded to the nearest float, written as
// s%04d.tif.part and put in place with its summary. Its ImageDescription
// says how the rows were cleaned: --resume keeps only a TIFF of this run's
// cleaning, and a run says which TIFFs of another it replaces.
#include <memory>

#include "engine/batch_text.h"
#include "imageio/tiff_writer.h"
#include "safety/output_directory.h"
#include "sinograms/format_outputs.h"
#include "sinograms/replaced_outputs.h"
#include "sinograms/sinogram_resume.h"

namespace {

OutputName TifName(const std::string& directory, int layer)
{
    const std::string name = UnderDirectory(directory, Printf("s%04d.tif", layer));
    return {name, name + kPartSuffix, "the sinogram"};
}

class TiffLayer : public LayerOutput {
public:
    TiffLayer(RunFiles& files, int layer) : group_(files.temporaries, files.sync)
    {
        const OutputName tif = TifName(files.directory, layer);
        const OutputName summary = SummaryName(files.directory, layer);
        // The summary goes into place after its sinogram.
        part_ = group_.Add(tif.final_name, tif.temporary);
        summary_part_ = group_.Add(summary.final_name, summary.temporary);
    }

    bool Open(int width, int shots, const std::string& description, std::string& error)
    {
        return writer_->Open(part_, width, shots, error, description);
    }
    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        return writer_->WriteRows(rows, count, error);
    }
    std::string FileName() const override { return part_; }
    const std::string& SummaryPart() const override { return summary_part_; }
    bool Finish(const LayerSummary&, std::string& error) override
    {
        // Close refuses an image short of its rows.
        if (!writer_->Close(error)) {
            Abandon();
            return false;
        }
        writer_.reset();
        return group_.Commit(error);
    }
    void Abandon() override
    {
        writer_.reset();
        group_.Abandon();
    }

private:
    OutputGroup group_;
    std::string part_;
    std::string summary_part_;
    std::unique_ptr<FloatTiffWriter> writer_ = std::make_unique<FloatTiffWriter>();
};

class TiffRun : public RunOutput {
public:
    TiffRun(RunFiles& files, const SinogramShape& shape) : files_(files), shape_(shape) {}
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        auto output = std::make_unique<TiffLayer>(files_, layer);
        if (!output->Open(width, shots, shape_.provenance, error)) {
            return nullptr;  // the layer's group removes what Open left
        }
        return output;
    }
    bool FinishRun(std::string&) override { return true; }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return {TifName(files_.directory, layer), SummaryName(files_.directory, layer)};
    }
    bool EarlierLayerComplete(int layer) override
    {
        return TiffLayerComplete(files_.directory, layer, shape_.width, shape_.shots,
                                 shape_.provenance);
    }
    std::string ReplacedText() const override
    {
        return TiffReplacedText(files_.directory, shape_.layers, shape_.provenance);
    }
    std::string PlannedFiles() const override
    {
        return UnderDirectory(files_.directory, "s%04d.tif") + " and " +
               UnderDirectory(files_.directory, "s%04d.tmp") + " of each layer";
    }

private:
    RunFiles& files_;
    SinogramShape shape_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeTiffOutput(RunFiles& files, const SinogramShape& shape)
{
    return std::make_unique<TiffRun>(files, shape);
}
