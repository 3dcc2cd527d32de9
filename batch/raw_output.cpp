// The raw format: s%04d.sin, the rows' doubles as they lie in memory, byte
// for byte the file of the per-layer programs, written as s%04d.sin.part.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "batch_text.h"
#include "layer_output.h"
#include "part_files.h"
#include "resources.h"
#include "write_slice.h"

namespace {

std::string SinoName(int layer)
{
    return Printf("s%04d.sin", layer);
}

class RawRun;

// One layer's .part file. open_ stays true until Finish has renamed the file or Abandon has
// removed it. The destructor abandons the layer, so a layer dropped without Finish leaves no file
// behind.
class RawLayer : public LayerOutput {
public:
    RawLayer(RawRun& run, FileHandle file, std::string part, std::string final_name, int width)
        : run_(run), file_(std::move(file)), part_(std::move(part)),
          final_(std::move(final_name)), width_(width)
    {
    }
    ~RawLayer() override { Abandon(); }

    bool WriteRows(const double* rows, int count, std::string& error) override;
    bool Finish(const LayerSummary& summary, std::string& error) override;
    void Abandon() override;

private:
    RawRun& run_;
    FileHandle file_;
    std::string part_;
    std::string final_;
    int width_;
    // Once this is false, Abandon and the destructor do nothing, so a finished file is never
    // removed.
    bool open_ = true;
};

class RawRun : public RunOutput {
public:
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override;
    bool FinishRun(std::string&) override { return true; }
    void AbandonRun() override;
    // Only the sinogram has a temporary name, because the raw format keeps no summary beside the
    // rows.
    std::vector<std::string> PartNames(int layer) const override
    {
        return {SinoName(layer) + kPartSuffix};
    }

    // The layers' .part files, while they may lie on disk.
    PartFiles parts;
};

// A whole sinogram goes to the file in slices, not in one write.
constexpr size_t kSliceValues = kWriteSliceBytes / sizeof(double);

// Writes count × width doubles from the rows, in slices of at most kSliceValues; a count of 0 or
// less writes nothing. With slices of N values, 2.5N values take three writes: N, N and 0.5N.
bool RawLayer::WriteRows(const double* rows, int count, std::string& error)
{
    const size_t values = count > 0 ? static_cast<size_t>(count) * static_cast<size_t>(width_) : 0;
    for (size_t done = 0; done < values;) {
        const size_t slice = std::min(kSliceValues, values - done);
        if (std::fwrite(rows + done, sizeof(double), slice, file_.get()) != slice) {
            error = Printf("%s: %s", part_.c_str(), std::strerror(errno));
            return false;
        }
        done += slice;
    }
    return true;
}

bool RawLayer::Finish(const LayerSummary&, std::string& error)
{
    // The handle is released before the close, so it is not closed a second time. A failed close
    // can mean that buffered rows never reached the file, so the part is removed.
    if (std::fclose(file_.release()) != 0) {
        error = Printf("%s: %s", part_.c_str(), std::strerror(errno));
        Abandon();
        return false;
    }
    if (!PromotePart(part_, final_, error)) {
        Abandon();
        return false;
    }
    // open_ is cleared only after the rename succeeds, so a failed rename still lets Abandon
    // delete the part.
    open_ = false;
    run_.parts.Forget(part_);
    return true;
}

void RawLayer::Abandon()
{
    if (!open_) {
        return;
    }
    file_.reset();
    std::remove(part_.c_str());
    open_ = false;
    run_.parts.Forget(part_);
}

// The shot count is not used. "wb" truncates any part file already there, and the name is
// registered only after the open succeeds.
std::unique_ptr<LayerOutput> RawRun::OpenLayer(int layer, int width, int, std::string& error)
{
    const std::string final_name = SinoName(layer);
    const std::string part = final_name + kPartSuffix;
    FileHandle file(std::fopen(part.c_str(), "wb"));
    if (!file) {
        error = Printf("cannot create %s (%s)", part.c_str(), std::strerror(errno));
        return nullptr;
    }
    parts.Add(part);
    return std::make_unique<RawLayer>(*this, std::move(file), part, final_name, width);
}

// Finished and abandoned layers have already forgotten their parts, so only files that are still
// temporary are removed; final files stay.
void RawRun::AbandonRun()
{
    parts.RemoveAll();
}

}  // namespace

std::unique_ptr<RunOutput> MakeRawOutput()
{
    return std::make_unique<RawRun>();
}
