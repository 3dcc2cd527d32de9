// Zinger removal on a scan that makescan spotted (--zingers): the open-beam
// filter on the raw open-beam rows, the programs' sinograms of the cleaned
// scan, then the shot filter on them, give back the spot-free scan's
// sinograms up to the noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "recon/zingers.h"
#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::ScanDir;

constexpr int kWidth = 128;
constexpr int kRows = 3;
constexpr int kShots = 360;
constexpr int kEvery = 60;  // shots between open-beam images

// A makescan image decoded: its comment and its pixels.
struct Image {
    std::string comment;
    std::vector<uint16_t> pixels;
};

Image ReadImage(const ScanDir& dir, const std::string& name)
{
    Image image;
    const auto bytes = dir.Read(name);
    EXPECT_TRUE(bytes.has_value()) << name;
    if (!bytes || bytes->size() < 64) {
        return image;
    }
    const auto& b = *bytes;
    const size_t start = 64 + static_cast<size_t>(b[2] | (b[3] << 8));
    image.comment.assign(b.begin() + 64, b.begin() + static_cast<long>(start));
    for (size_t at = start; at + 1 < b.size(); at += 2) {
        image.pixels.push_back(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
    }
    return image;
}

std::string ImageName(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "q%03d.img", number);
    return name;
}

// The logged open-beam images of the scan: image 1, then one after every
// kEvery shots.
std::vector<int> OpenBeamImages()
{
    std::vector<int> numbers;
    for (int n = 1; n <= kShots + kShots / kEvery + 1; n += kEvery + 1) {
        numbers.push_back(n);
    }
    return numbers;
}

// Cleans every detector row of the scan's open-beam images in place;
// returns the pixels replaced.
long long CleanOpenBeams(const ScanDir& dir)
{
    const std::vector<int> numbers = OpenBeamImages();
    std::vector<Image> images;
    for (int n : numbers) {
        images.push_back(ReadImage(dir, ImageName(n)));
        EXPECT_EQ(images.back().pixels.size(), static_cast<size_t>(kWidth) * kRows);
    }
    std::vector<uint16_t> block(numbers.size() * kWidth);
    ZingerWork work;
    long long replaced = 0;
    for (int row = 0; row < kRows; ++row) {
        for (size_t k = 0; k < images.size(); ++k) {
            for (int i = 0; i < kWidth; ++i) {
                block[k * kWidth + i] = images[k].pixels[static_cast<size_t>(row) * kWidth + i];
            }
        }
        replaced += RemoveOpenBeamZingers(block.data(), static_cast<int>(numbers.size()), kWidth,
                                          false, kZingerThreshold, work);
        for (size_t k = 0; k < images.size(); ++k) {
            for (int i = 0; i < kWidth; ++i) {
                images[k].pixels[static_cast<size_t>(row) * kWidth + i] = block[k * kWidth + i];
            }
        }
    }
    for (size_t k = 0; k < images.size(); ++k) {
        scanwriter::HipicImage image = scanwriter::UniformImage(kWidth, kRows, 0);
        image.pixels = images[k].pixels;
        image.comment = images[k].comment;
        dir.WriteImage(ImageName(numbers[k]), image);
    }
    return replaced;
}

// The sinograms of every layer as sinobatch makes them in the large edition,
// whose rows keep their own values (no baseline correction).
std::vector<std::vector<double>> Sinograms(const ScanDir& dir)
{
    const RunResult r = dir.Run("sinobatch", {"--edition", "large", "--layers", "0:2", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::vector<double>> layers;
    for (const char* name : {"s0000.sin", "s0001.sin", "s0002.sin"}) {
        const auto bytes = dir.Read(name);
        EXPECT_TRUE(bytes.has_value()) << name;
        layers.push_back(bytes ? e2e::BytesToDoubles(*bytes) : std::vector<double>{});
        EXPECT_EQ(layers.back().size(), static_cast<size_t>(kWidth) * kShots) << name;
    }
    return layers;
}

TEST(ZingersOnMakescan, BothFiltersGiveBackTheSpotFreeSinogramsUpToTheNoise)
{
    // Sampled in angle as a scan should be for its width, so that no edge
    // steps by many deviations of the noise from one shot to the next.
    const std::vector<std::string> scan = {"--width", "128", "--rows", "3", "--shots", "360",
                                           "--i0-every", "60", "--seed", "3"};
    std::vector<std::string> spotted = scan;
    spotted.insert(spotted.end(), {"--zingers", "1"});
    ScanDir plain, with;
    ASSERT_EQ(e2e::Run(plain.path(), "makescan", [&] {
                  std::vector<std::string> a = {plain.path()};
                  a.insert(a.end(), scan.begin(), scan.end());
                  return a;
              }()).status, 0);
    ASSERT_EQ(e2e::Run(with.path(), "makescan", [&] {
                  std::vector<std::string> a = {with.path()};
                  a.insert(a.end(), spotted.begin(), spotted.end());
                  return a;
              }()).status, 0);
    const std::vector<std::vector<double>> clean = Sinograms(plain);
    const std::vector<std::vector<double>> raw = Sinograms(with);
    EXPECT_GT(CleanOpenBeams(with), 0);
    std::vector<std::vector<double>> cleaned = Sinograms(with);
    ASSERT_EQ(cleaned.size(), clean.size());
    // The noise of a value in attenuation is about 1 / sqrt(24000) = 0.0065.
    const double noise = 0.0065;
    for (size_t layer = 0; layer < clean.size(); ++layer) {
        ASSERT_EQ(cleaned[layer].size(), clean[layer].size());
        ZingerWork work;
        EXPECT_GT(RemoveShotZingers(cleaned[layer].data(), kShots, kWidth, kZingerThreshold,
                                    work),
                  0);
        double before = 0.0;  // squared differences from the spot-free sinogram
        double after = 0.0;
        size_t same = 0;
        size_t harmed = 0;
        for (size_t at = 0; at < clean[layer].size(); ++at) {
            const double spot = std::fabs(raw[layer][at] - clean[layer][at]);
            const double left = std::fabs(cleaned[layer][at] - clean[layer][at]);
            before += spot * spot;
            after += left * left;
            // A spot is gone, but for the step of an edge beside it, which
            // its median may take; a value within the noise is harmed only
            // there (a spot beside an edge that steps by more than the
            // threshold from one shot to the next takes its window's median
            // to the other side of the step).
            harmed += left > std::fmax(6.0 * noise, 0.3 * spot) ? 1 : 0;
            same += cleaned[layer][at] == clean[layer][at] ? 1 : 0;
        }
        EXPECT_LT(std::sqrt(after), 0.1 * std::sqrt(before)) << "layer " << layer;
        EXPECT_LE(harmed, clean[layer].size() / 2000) << "layer " << layer;
        // The pixels that no spot touched, in its shot or in the open beams
        // around it, are the same bytes.
        EXPECT_GT(same, clean[layer].size() / 2) << "layer " << layer;
    }
}

}  // namespace
