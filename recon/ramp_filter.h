// The filter of filtered back-projection: each sinogram row, zero-padded, is
// multiplied in Fourier space by the ramp of the spatial-domain Ram-Lak
// kernel times a window. Built once per width, reused for every row and trial.
#pragma once

#include <memory>
#include <string>
#include <vector>

enum class FilterWindow { kRamp, kSheppLogan, kCosine, kHann };

// "ramp", "shepp-logan", "cosine", "hann"; false for any other name.
bool ParseFilterWindow(const std::string& name, FilterWindow& window);

// A filtered sinogram as the back-projection reads it: each row holds
// `kPad` zeros, the `width` filtered values, `kPad + kTail` zeros, so that
// linear interpolation just past either end of the row reads zeros and a
// vector load of 16 values from any index of the row stays in the row.
struct FilteredSinogram {
    static constexpr int kPad = 2;
    static constexpr int kTail = 16;
    int width = 0;
    int shots = 0;
    int stride = 0;  // width + 2 kPad + kTail
    std::vector<float> values;  // shots x stride
    const float* Row(int k) const { return values.data() + static_cast<size_t>(k) * stride; }
};

// The smallest length of the form 2^a 3^b 5^c that is at least n.
int FftFriendlyLength(int n);

class RampFilter {
public:
    RampFilter(int width, FilterWindow window);
    ~RampFilter();
    RampFilter(const RampFilter&) = delete;
    RampFilter& operator=(const RampFilter&) = delete;

    int width() const { return width_; }
    int padded_length() const { return length_; }
    // Response per frequency bin 0..length/2, in units of the detector pixel,
    // the inverse transform's 1/length included.
    const std::vector<float>& response() const { return response_; }

    // Filters every row of `rows` (shots x width) on `jobs` threads;
    // non-finite values are taken as 0.
    FilteredSinogram Apply(const std::vector<double>& rows, int shots, int jobs) const;
    // The same into `out`, whose storage is kept when it is large enough.
    void ApplyInto(const double* rows, int shots, int jobs, FilteredSinogram& out) const;
    // Bytes of the row buffers ApplyInto holds while it runs on `jobs` threads.
    size_t ScratchBytes(int jobs) const;

private:
    struct Plans;
    int width_;
    int length_;
    std::vector<float> response_;
    std::unique_ptr<Plans> plans_;
};
