// The tiff format: s%04d.tif, one float32 image of width x shots per layer,
// each value the raw file's double rounded to the nearest float, written as
// s%04d.tif.part and renamed when complete.
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "batch_text.h"
#include "layer_output.h"
#include "part_files.h"
#include "tiff_writer.h"

namespace {

std::string TifName(int layer)
{
    return Printf("s%04d.tif", layer);
}

class TiffLayer : public LayerOutput {
public:
    TiffLayer(PartFiles& parts, int layer) : parts_(parts), final_(TifName(layer)),
                                             part_(final_ + kPartSuffix)
    {
    }
    ~TiffLayer() override { Abandon(); }

    bool Open(int width, int shots, std::string& error)
    {
        parts_.Add(part_);
        return writer_->Open(part_, width, shots, error);
    }
    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        return writer_->WriteRows(rows, count, error);
    }
    bool Finish(const LayerSummary&, std::string& error) override
    {
        // Close refuses an image short of its rows.
        const bool ok = writer_->Close(error) && PromotePart(part_, final_, error);
        if (!ok) {
            Abandon();
            return false;
        }
        writer_.reset();
        parts_.Forget(part_);
        return true;
    }
    void Abandon() override
    {
        if (!writer_) {
            return;
        }
        writer_.reset();
        std::remove(part_.c_str());
        parts_.Forget(part_);
    }

private:
    PartFiles& parts_;
    std::string final_;
    std::string part_;
    std::unique_ptr<FloatTiffWriter> writer_ = std::make_unique<FloatTiffWriter>();
};

class TiffRun : public RunOutput {
public:
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        auto output = std::make_unique<TiffLayer>(parts_, layer);
        if (!output->Open(width, shots, error)) {
            return nullptr;  // the layer's destructor removes what Open left
        }
        return output;
    }
    bool FinishRun(std::string&) override { return true; }
    void AbandonRun() override { parts_.RemoveAll(); }
    std::vector<std::string> PartNames(int layer) const override
    {
        return {TifName(layer) + kPartSuffix};
    }

private:
    PartFiles parts_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeTiffOutput()
{
    return std::make_unique<TiffRun>();
}
