// The raw format: s%04d.sin, the rows' doubles as they lie in memory, byte
// for byte the file of the per-layer programs, written as s%04d.sin.part
// and put in place with its summary.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/resources.h"
#include "engine/batch_text.h"
#include "imageio/write_slice.h"
#include "safety/output_directory.h"
#include "sinograms/format_outputs.h"
#include "sinograms/sinogram_resume.h"

namespace {

// The final name under the directory, with its temporary formed by adding kPartSuffix; layer 7
// gives s0007.sin.
OutputName SinoName(const std::string& directory, int layer)
{
    const std::string name = UnderDirectory(directory, Printf("s%04d.sin", layer));
    return {name, name + kPartSuffix, "the sinogram"};
}

class RawLayer : public LayerOutput {
public:
    RawLayer(RunFiles& files, int layer, int width)
        : group_(files.temporaries, files.sync), width_(width)
    {
        // Both names are registered with the group before any file is made, so Abandon or a stop
        // can remove whichever temporaries exist.
        const OutputName sino = SinoName(files.directory, layer);
        const OutputName summary = SummaryName(files.directory, layer);
        // The summary goes into place after its sinogram.
        sino_part_ = group_.Add(sino.final_name, sino.temporary);
        summary_part_ = group_.Add(summary.final_name, summary.temporary);
    }

    bool Open(std::string& error)
    {
        // Mode "wb" truncates any temporary left from an earlier attempt at the same layer.
        file_.reset(std::fopen(sino_part_.c_str(), "wb"));
        if (!file_) {
            error = Printf("cannot create %s (%s)", sino_part_.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    bool WriteRows(const double* rows, int count, std::string& error) override;
    std::string FileName() const override { return sino_part_; }
    const std::string& SummaryPart() const override { return summary_part_; }
    bool Finish(const LayerSummary& summary, std::string& error) override;
    void Abandon() override
    {
        // The stream is closed before the group removes its temporaries.
        file_.reset();
        group_.Abandon();
    }

private:
    OutputGroup group_;
    FileHandle file_;
    std::string sino_part_;
    std::string summary_part_;
    int width_;
};

// A whole sinogram goes to the file in slices, not in one write.
constexpr size_t kSliceValues = kWriteSliceBytes / sizeof(double);

bool RawLayer::WriteRows(const double* rows, int count, std::string& error)
{
    // A count of zero or less writes nothing; 3 rows of width 2048 give 6144 doubles, written in
    // slices of at most kSliceValues.
    const size_t values = count > 0 ? static_cast<size_t>(count) * static_cast<size_t>(width_) : 0;
    for (size_t done = 0; done < values;) {
        const size_t slice = std::min(kSliceValues, values - done);
        // A short write reports errno against the temporary name; what was already written stays
        // in the temporary until the group removes it.
        if (std::fwrite(rows + done, sizeof(double), slice, file_.get()) != slice) {
            error = Printf("%s: %s", sino_part_.c_str(), std::strerror(errno));
            return false;
        }
        done += slice;
    }
    return true;
}

bool RawLayer::Finish(const LayerSummary&, std::string& error)
{
    // release() hands the stream to fclose so that the handle does not close it a second time;
    // fclose flushes, so a buffered write error can first appear here, and the layer is then
    // abandoned.
    if (std::fclose(file_.release()) != 0) {
        error = Printf("%s: %s", sino_part_.c_str(), std::strerror(errno));
        Abandon();
        return false;
    }
    // The summary argument is not read here; Commit puts the group in place.
    return group_.Commit(error);
}

class RawRun : public RunOutput {
public:
    RawRun(RunFiles& files, const SinogramShape& shape) : files_(files), shape_(shape) {}
    // The shots argument is unused, because a layer's rows arrive through WriteRows whatever their
    // count.
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int,
                                           std::string& error) override
    {
        auto output = std::make_unique<RawLayer>(files_, layer, width);
        if (!output->Open(error)) {
            return nullptr;  // the layer's group removes what Open left
        }
        return output;
    }
    // Each raw layer is put in place as it finishes, so nothing is left for the end of the run.
    bool FinishRun(std::string&) override { return true; }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return {SinoName(files_.directory, layer), SummaryName(files_.directory, layer)};
    }
    bool EarlierLayerComplete(int layer) override
    {
        // Judged by the layer's summary and by the file's size of width x shots doubles.
        return RawLayerComplete(files_.directory, layer, shape_.width, shape_.shots);
    }
    std::string PlannedFiles() const override
    {
        return UnderDirectory(files_.directory, "s%04d.sin") + " and " +
               UnderDirectory(files_.directory, "s%04d.tmp") + " of each layer";
    }

private:
    RunFiles& files_;
    SinogramShape shape_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeRawOutput(RunFiles& files, const SinogramShape& shape)
{
    return std::make_unique<RawRun>(files, shape);
}
