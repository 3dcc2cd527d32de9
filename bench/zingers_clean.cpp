// Zinger removal (recon/zingers.h) on makescan scans, timed on one core;
// bench/zingers.sh drives it.
//
//   zingers_clean images IN_DIR OUT_DIR [THRESHOLD]
//       OUT_DIR (made) receives a copy of the scan in IN_DIR with the spots
//       of its logged open-beam images removed, every detector row of them
//       (RemoveOpenBeamZingers); the other files are copied as they are.
//   zingers_clean sinogram IN.sin OUT.sin WIDTH [THRESHOLD [REPEAT]]
//       The sinogram with the spots of its shots removed (RemoveShotZingers),
//       the median time over REPEAT runs (default 5) of the same input.
//
// Prints `name value` lines: pixels replaced, seconds per detector row or
// per sinogram (processor time of the one thread, its scratch grown before).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "recon/zingers.h"

namespace {

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "zingers_clean: %s\n", what.c_str());
    std::exit(1);
}

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path);
    }
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const char* bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes, static_cast<std::streamsize>(size));
    if (!out) {
        Fail("cannot write " + path);
    }
}

// A HiPic image as makescan writes it: 64-byte header, comment, rows of
// little-endian 16-bit pixels.
struct Image {
    std::vector<char> bytes;
    size_t start = 0;
    int width = 0;
    int rows = 0;
    uint16_t* Row(int r) { return reinterpret_cast<uint16_t*>(bytes.data() + start) + static_cast<size_t>(r) * width; }
};

Image ReadImage(const std::string& path)
{
    Image image;
    image.bytes = ReadFile(path);
    auto int16_at = [&](size_t at) {
        return static_cast<int16_t>(static_cast<uint8_t>(image.bytes[at]) |
                                    (static_cast<uint8_t>(image.bytes[at + 1]) << 8));
    };
    if (image.bytes.size() < 64 || int16_at(2) < 0 || int16_at(4) <= 0) {
        Fail(path + " is not an image makescan wrote");
    }
    image.start = 64 + static_cast<size_t>(int16_at(2));
    image.width = int16_at(4);
    if (image.start > image.bytes.size()) {
        Fail(path + " is not an image makescan wrote");
    }
    image.rows = static_cast<int>((image.bytes.size() - image.start) / 2 / image.width);
    return image;
}

// The open-beam images of the log (flag 0), in its order.
std::vector<int> OpenBeamImages(const std::string& dir)
{
    const std::vector<char> text = ReadFile(dir + "/output.log");
    std::istringstream log(std::string(text.begin(), text.end()));
    std::vector<int> images;
    int number = 0;
    double coord = 0.0;
    double angle = 0.0;
    int flag = 0;
    while (log >> number >> coord >> angle >> flag) {
        if (flag == 0) {
            images.push_back(number);
        }
    }
    return images;
}

int Images(const std::string& in, const std::string& out, double threshold)
{
    std::filesystem::create_directories(out);
    for (const auto& entry : std::filesystem::directory_iterator(in)) {
        std::filesystem::copy_file(entry.path(), out / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<std::string> names;
    for (int number : OpenBeamImages(in)) {
        char name[32];
        std::snprintf(name, sizeof name, "q%04d.img", number);
        if (!std::filesystem::exists(in + "/" + name)) {
            std::snprintf(name, sizeof name, "q%03d.img", number);
        }
        names.push_back(name);
    }
    std::vector<Image> images;
    for (const std::string& name : names) {
        images.push_back(ReadImage(in + "/" + name));
    }
    if (images.empty()) {
        Fail("no open-beam image in " + in + "/output.log");
    }
    const int width = images[0].width;
    const int rows = images[0].rows;
    std::vector<uint16_t> block(static_cast<size_t>(width) * images.size());
    ZingerWork work;
    long long replaced = 0;
    double seconds = 0.0;
    for (int r = 0; r < rows; ++r) {
        for (size_t k = 0; k < images.size(); ++k) {
            std::copy_n(images[k].Row(r), width, block.data() + k * width);
        }
        // A first call on a copy, untimed: the scratch grows once per run.
        std::vector<uint16_t> warm = block;
        RemoveOpenBeamZingers(warm.data(), static_cast<int>(images.size()), width, false,
                              threshold, work);
        const double t = ThreadSeconds();
        replaced += RemoveOpenBeamZingers(block.data(), static_cast<int>(images.size()), width,
                                          false, threshold, work);
        seconds += ThreadSeconds() - t;
        for (size_t k = 0; k < images.size(); ++k) {
            std::copy_n(block.data() + k * width, width, images[k].Row(r));
        }
    }
    for (size_t k = 0; k < images.size(); ++k) {
        WriteFile(out + "/" + names[k], images[k].bytes.data(), images[k].bytes.size());
    }
    std::printf("open_beam_images %zu\nopen_beam_replaced %lld\nopen_beam_s_per_row %.6f\n",
                images.size(), replaced, seconds / rows);
    return 0;
}

int Sinogram(const std::string& in, const std::string& out, int width, double threshold,
             int repeat)
{
    const std::vector<char> bytes = ReadFile(in);
    const size_t values = bytes.size() / sizeof(double);
    const int shots = static_cast<int>(values / static_cast<size_t>(width));
    std::vector<double> original(values);
    std::copy_n(bytes.data(), values * sizeof(double), reinterpret_cast<char*>(original.data()));
    std::vector<double> rows;
    std::vector<double> times;
    ZingerWork work;
    long long replaced = 0;
    for (int run = 0; run < repeat; ++run) {
        rows = original;
        const double t = ThreadSeconds();
        replaced = RemoveShotZingers(rows.data(), shots, width, threshold, work);
        times.push_back(ThreadSeconds() - t);
    }
    WriteFile(out, reinterpret_cast<const char*>(rows.data()), values * sizeof(double));
    std::sort(times.begin(), times.end());
    std::printf("sinogram_replaced %lld\nsinogram_s %.6f\n", replaced, times[times.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "images" && (argc == 4 || argc == 5)) {
        return Images(argv[2], argv[3], argc == 5 ? std::atof(argv[4]) : kZingerThreshold);
    }
    if (mode == "sinogram" && argc >= 5 && argc <= 7) {
        return Sinogram(argv[2], argv[3], std::atoi(argv[4]),
                        argc >= 6 ? std::atof(argv[5]) : kZingerThreshold,
                        argc == 7 ? std::max(1, std::atoi(argv[6])) : 5);
    }
    std::fprintf(stderr,
                 "usage: zingers_clean images IN_DIR OUT_DIR [THRESHOLD]\n"
                 "       zingers_clean sinogram IN.sin OUT.sin WIDTH [THRESHOLD [REPEAT]]\n");
    return 2;
}
