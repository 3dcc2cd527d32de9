// The tiff format: s%04d.tif, one float32 image of width x shots per layer,
// each value the raw file's double rounded to the nearest float, written as
// s%04d.tif.part and put in place with its summary.
#include <memory>

#include "engine/batch_text.h"
#include "engine/layer_output.h"
#include "safety/output_directory.h"
#include "recon/rings/ring_options.h"
#include "imageio/tiff_writer.h"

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
    TiffRun(RunFiles& files, const RingOptions& rings) : files_(files), rings_(rings) {}
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        auto output = std::make_unique<TiffLayer>(files_, layer);
        const std::string description = rings_.enabled ? DescribeRings(rings_, width) : "";
        if (!output->Open(width, shots, description, error)) {
            return nullptr;  // the layer's group removes what Open left
        }
        return output;
    }
    bool FinishRun(std::string&) override { return true; }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return {TifName(files_.directory, layer), SummaryName(files_.directory, layer)};
    }

private:
    RunFiles& files_;
    const RingOptions& rings_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeTiffOutput(RunFiles& files, const RingOptions& rings)
{
    return std::make_unique<TiffRun>(files, rings);
}
