// The raw format: s%04d.sin, the rows' doubles as they lie in memory, byte
// for byte the file of the per-layer programs, written as s%04d.sin.part.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "batch_text.h"
#include "layer_output.h"
#include "resources.h"

namespace {

std::string SinoName(int layer)
{
    return Printf("s%04d.sin", layer);
}

class RawRun;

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
    bool open_ = true;
};

class RawRun : public RunOutput {
public:
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override;
    bool FinishRun(std::string&) override { return true; }
    void AbandonRun() override;
    std::vector<std::string> PartNames(int layer) const override
    {
        return {SinoName(layer) + kPartSuffix};
    }

    // A layer's .part file, while it may lie on disk.
    void Forget(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parts_.erase(part);
    }

private:
    std::mutex mutex_;
    std::set<std::string> parts_;
};

bool RawLayer::WriteRows(const double* rows, int count, std::string& error)
{
    const size_t values = static_cast<size_t>(count) * static_cast<size_t>(width_);
    if (values > 0 && std::fwrite(rows, sizeof(double), values, file_.get()) != values) {
        error = Printf("%s: %s", part_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool RawLayer::Finish(const LayerSummary&, std::string& error)
{
    if (std::fclose(file_.release()) != 0) {
        error = Printf("%s: %s", part_.c_str(), std::strerror(errno));
        Abandon();
        return false;
    }
    if (std::rename(part_.c_str(), final_.c_str()) != 0) {
        error = Printf("cannot rename %s to %s (%s)", part_.c_str(), final_.c_str(),
                       std::strerror(errno));
        Abandon();
        return false;
    }
    open_ = false;
    run_.Forget(part_);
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
    run_.Forget(part_);
}

std::unique_ptr<LayerOutput> RawRun::OpenLayer(int layer, int width, int, std::string& error)
{
    const std::string final_name = SinoName(layer);
    const std::string part = final_name + kPartSuffix;
    FileHandle file(std::fopen(part.c_str(), "wb"));
    if (!file) {
        error = Printf("cannot create %s (%s)", part.c_str(), std::strerror(errno));
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parts_.insert(part);
    }
    return std::make_unique<RawLayer>(*this, std::move(file), part, final_name, width);
}

void RawRun::AbandonRun()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& part : parts_) {
        std::remove(part.c_str());
    }
    parts_.clear();
}

}  // namespace

std::unique_ptr<RunOutput> MakeRawOutput()
{
    return std::make_unique<RawRun>();
}
