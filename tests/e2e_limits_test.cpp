// The programs at the limits of what they hold: the widest detector row,
// sinoblock's room for open files, the largest series of each program and
// the five-digit image names that only sinolarge reaches. Every complete run
// is compared byte for byte with a reference computed here from the pixels.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace
{

using e2e::Prog;
using e2e::kAllPrograms;
using e2e::NameOf;
using e2e::Format;
using e2e::Counts;
using e2e::LayerLine;
using scanwriter::LogLine;
using Row = std::vector<uint16_t>;

// A scan by the layer row of every image; the other rows of each image hold
// values that no correct read of the layer returns.
struct Scan {
    int width = 0;
    int rows = 1;
    int layer = 0;
    Row dark;
    std::map<int, Row> images;  // by image number
    std::vector<LogLine> log;   // line k describes image k
};

int Total(const Scan& s)
{
    return s.log.back().number + 2;
}

std::string ImageName(int n, int total)
{
    return scanwriter::ImageName("q", n, total >= 1000);
}

scanwriter::HipicImage ImageOf(const Scan& s, const Row& row)
{
    scanwriter::HipicImage image;
    image.width = static_cast<int>(row.size());
    image.rows = s.rows;
    for (int r = 0; r < s.rows; ++r) {
        for (size_t i = 0; i < row.size(); ++i) {
            image.pixels.push_back(r == s.layer ? row[i] : static_cast<uint16_t>(7));
        }
    }
    return image;
}

void WriteScan(const e2e::ScanDir& dir, const Scan& s)
{
    dir.WriteImage("dark.img", ImageOf(s, s.dark));
    for (const auto& [number, row] : s.images) {
        dir.WriteImage(ImageName(number, Total(s)), ImageOf(s, row));
    }
    dir.WriteLog(s.log);
}

// Log lines 1..last: I0 images at the given numbers, shots between them.
// Coordinates are quarter steps, exact in the log's "%f" and in a float.
std::vector<LogLine> LinearLog(int last, const std::vector<int>& i0)
{
    std::vector<LogLine> log;
    size_t next = 0;
    for (int n = 1; n <= last; ++n) {
        const bool is_i0 = next < i0.size() && i0[next] == n;
        if (is_i0) {
            ++next;
        }
        log.push_back({n, 0.25 + 1.5 * n, 0.5, is_i0 ? 0 : 1});
    }
    return log;
}

// Images total - 1 and total as the mirror images of 1 and 2 about the middle
// of the row, dark-corrected: the two profiles of the centre estimate then
// match exactly at shift 0, and the centre is (width - 1) / 2.
void AddMirroredCentreImages(Scan& s)
{
    const int total = Total(s);
    const int w = s.width;
    for (int pair = 0; pair < 2; ++pair) {
        const Row& from = s.images.at(1 + pair);
        Row mirrored(static_cast<size_t>(w));
        for (int i = 0; i < w; ++i) {
            mirrored[i] = static_cast<uint16_t>(s.dark[i] + from[w - 1 - i] - s.dark[w - 1 - i]);
        }
        s.images[total - 1 + pair] = mirrored;
    }
}

// ---- the reference ----------------------------------------------------------

struct Expected {
    std::vector<double> sino;
    std::string out;  // black-row warnings and sinolarge's progress counts
    double mean = 0.0;
    double sd = 0.0;
};

int32_t PixelOf(Prog p, uint16_t raw)
{
    return p == Prog::kLarge ? static_cast<int32_t>(raw) : static_cast<int16_t>(raw);
}

// A row as the program holds it after the read: sinolarge replaces pixel 772
// by the mean of its neighbours.
Row AsRead(Prog p, Row row)
{
    if (p == Prog::kLarge && row.size() >= 774) {
        row[772] = static_cast<uint16_t>((static_cast<uint32_t>(row[771]) + row[773]) >> 1);
    }
    return row;
}

// Baseline removal: the mean of the ten first and ten last values, summed in
// pairs from the ends; returns the row's sum after the removal.
double RemoveBaseline(std::vector<double>& v)
{
    const int n = static_cast<int>(v.size());
    const int pairs = n < 10 ? n : 10;
    double s = 0.0;
    for (int k = 0; k < pairs; ++k) {
        s += v[k] + v[n - 1 - k];
    }
    const double b = pairs > 0 ? s / pairs * 0.5 : 0.0;
    double ta = 0.0;
    for (double& x : v) {
        x -= b;
        ta += x;
    }
    return ta;
}

Expected Reference(const Scan& s, Prog p)
{
    const int n = s.width;
    std::vector<int> i0;
    int nshot = 0;
    for (const LogLine& line : s.log) {
        if (line.flag == 0) {
            i0.push_back(line.number);
        } else {
            ++nshot;
        }
    }
    auto coord = [&](int k) {
        return static_cast<double>(static_cast<float>(s.log.at(static_cast<size_t>(k - 1)).coord));
    };
    const Row d = AsRead(p, s.dark);
    Expected e;
    std::vector<std::vector<double>> rows;
    std::vector<bool> black_rows;
    std::vector<double> good_sum(static_cast<size_t>(n), 0.0);
    int good = 0;
    double sum = 0.0;
    double sum2 = 0.0;
    for (size_t j = 0; j + 1 < i0.size(); ++j) {
        const int a = i0[j];
        const int b = i0[j + 1];
        const Row ra = AsRead(p, s.images.at(a));
        const Row rb = AsRead(p, s.images.at(b));
        const double ta = coord(a);
        const double tb = coord(b);
        for (int k = a + 1; k < b; ++k) {
            const Row rp = AsRead(p, s.images.at(k));
            const double tk = coord(k);
            std::vector<double> v(static_cast<size_t>(n));
            bool black = false;
            for (int i = 0; i < n; ++i) {
                const double ai = static_cast<double>(PixelOf(p, ra[i]) - PixelOf(p, d[i]));
                const double bi = static_cast<double>(PixelOf(p, rb[i]) - PixelOf(p, d[i]));
                const double i0_value =
                    (bi - ai) / (tb - ta) * tk + (ai * tb - bi * ta) / (tb - ta);
                const int32_t di = PixelOf(p, rp[i]) - PixelOf(p, d[i]);
                black = black || di <= 0;
                v[i] = std::log(i0_value / static_cast<double>(di));
            }
            if (black) {
                e.out += "Warning \t  " + ImageName(k, Total(s)) +
                         (p == Prog::kStream ? "\tare are\n" : "\t black\n");
            }
            double ta_row = 0.0;
            if (p == Prog::kStream) {
                if (black) {
                    v.assign(v.size(), 0.0);
                }
                ta_row = RemoveBaseline(v);
            } else if (!black) {
                ta_row = p == Prog::kBlock ? RemoveBaseline(v) : 0.0;
                if (p == Prog::kLarge) {
                    for (double x : v) {
                        ta_row += x;
                    }
                }
                for (int i = 0; i < n; ++i) {
                    good_sum[i] += v[i];
                }
                ++good;
            }
            if (p == Prog::kStream || !black) {
                sum += ta_row;
                sum2 += ta_row * ta_row;
            }
            rows.push_back(v);
            black_rows.push_back(black && p != Prog::kStream);
            if (p == Prog::kLarge && rows.size() % 100 == 0) {
                e.out += Format("%zu\r", rows.size());
            }
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        if (black_rows[r]) {
            for (int i = 0; i < n; ++i) {
                rows[r][i] = good_sum[i] / good;
            }
        }
        e.sino.insert(e.sino.end(), rows[r].begin(), rows[r].end());
    }
    e.mean = sum / nshot;
    e.sd = std::sqrt(sum2 / nshot - e.mean * e.mean);
    return e;
}

// ---- running and checking ---------------------------------------------------

std::vector<std::string> Args(Prog p, int layer)
{
    if (p == Prog::kStream) {
        return {std::to_string(layer), "0"};
    }
    return {std::to_string(layer)};
}

// The file's doubles against the expected ones, reporting the first
// difference only (the files run to hundreds of kilobytes).
void ExpectDoubles(const std::optional<std::vector<uint8_t>>& bytes,
                   const std::vector<double>& want)
{
    ASSERT_TRUE(bytes.has_value()) << "no sinogram file";
    ASSERT_EQ(bytes->size(), want.size() * 8);
    const std::vector<uint8_t> want_bytes = e2e::DoubleBytes(want);
    for (size_t at = 0; at < want_bytes.size(); ++at) {
        if ((*bytes)[at] != want_bytes[at]) {
            const std::vector<double> got = e2e::BytesToDoubles(*bytes);
            ADD_FAILURE() << "value " << at / 8 << " is " << got[at / 8] << ", expected "
                          << want[at / 8];
            return;
        }
    }
}

// A complete run: standard output and error, the status, the sinogram file
// and sino.tmp, with the centre the scan was built for.
void ExpectCompleteRun(const e2e::RunResult& r, const e2e::ScanDir& dir, const Scan& s, Prog p,
                       double centre)
{
    const Expected e = Reference(s, p);
    int ni0 = 0;
    for (const LogLine& line : s.log) {
        ni0 += line.flag == 0 ? 1 : 0;
    }
    const int nshot = static_cast<int>(s.log.size()) - ni0;
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LayerLine(p, s.layer) + e.out);
    const std::string before = Counts(nshot, ni0, Total(s)) +
                               Format(" TA mean\t%lf\tTASD\t%lf\n", e.mean, e.sd) +
                               Format(" TASD/TA mean\t%lf\n", e.sd / e.mean);
    e2e::ExpectTimedErr(r.err, before, "");
    ExpectDoubles(dir.Read(Format("s%04d.sin", s.layer)), e.sino);
    EXPECT_EQ(
        dir.ReadText("sino.tmp").value_or("(none)"),
        Format("%d\n%d\n%04d\n%f\n%lf\n%lf\n", s.width, nshot, s.layer, centre, e.mean, e.sd));
}

// ---- the widest row ---------------------------------------------------------

// Rows 5001 wide, layer 1 of 2. Images 1 and 2 and the dark row are constant
// over blocks of ten pixels, so that sinolarge's repair of pixel 772 leaves
// them (and the mirrored centre images) alone; the other images vary from
// pixel to pixel and carry a defect at 772 that only sinolarge repairs.
Scan WidestScan(int width)
{
    Scan s;
    s.width = width;
    s.rows = 2;
    s.layer = 1;
    auto row = [&](auto value) {
        Row r(static_cast<size_t>(width));
        for (int i = 0; i < width; ++i) {
            r[i] = static_cast<uint16_t>(value(i));
        }
        return r;
    };
    s.dark = row([](int i) { return 100 + (i / 10) % 5; });
    auto above = [&](auto value) { return row([&](int i) { return s.dark[i] + value(i); }); };
    s.images[1] = above([](int i) { return 2000 + 3 * ((i / 10) % 11); });
    s.images[2] = above([](int i) { return 700 + 5 * ((i / 10) % 17); });
    s.images[3] = above([](int i) { return i == 772 ? 2500 : 300 + (i * 7) % 113; });
    s.images[4] = above([](int i) { return 1900 + (i * 3) % 29; });
    s.images[5] = above([](int i) { return i == 772 ? 3100 : 900 + (i * 11) % 101; });
    s.images[6] = above([](int i) { return i == 772 ? 50 : 1200 - i % 200; });
    s.images[7] = above([](int i) { return 2100 - (i * 5) % 31; });
    s.log = LinearLog(7, {1, 4, 7});
    AddMirroredCentreImages(s);
    return s;
}

TEST(E2eLimits, RowOf5001PixelsIsProcessedInFull)
{
    const Scan s = WidestScan(5001);
    e2e::ScanDir dir;
    WriteScan(dir, s);
    for (Prog p : kAllPrograms) {
        SCOPED_TRACE(NameOf(p));
        const e2e::RunResult r = dir.Run(NameOf(p), Args(p, s.layer));
        ExpectCompleteRun(r, dir, s, p, p == Prog::kStream ? 2500.5 : 2500.0);
    }
    // The scan gives the repair something to change.
    EXPECT_NE(AsRead(Prog::kLarge, s.images.at(3))[772], s.images.at(3)[772]);
}

// A later I0 image of 5002 pixels, with all its pixels, is refused by the
// reader before any width comparison; sinostream has opened its sinogram
// file by then, the others have not.
TEST(E2eLimits, RowOf5002PixelsIsRefused)
{
    Scan s = WidestScan(5001);
    s.images[4].push_back(s.images[4].back());
    e2e::ScanDir dir;
    WriteScan(dir, s);
    for (Prog p : kAllPrograms) {
        SCOPED_TRACE(NameOf(p));
        dir.Remove("s0001.sin");
        const bool block = p == Prog::kBlock;
        const e2e::RunResult r = dir.Run(NameOf(p), Args(p, s.layer));
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, LayerLine(p, 1) + Format("something wrong -- return value is %d(II02)",
                                                  block ? -8 : -14));
        EXPECT_EQ(r.err, Counts(4, 3, 9) +
                             "Bad row width 5002 in the header (0 to 5001 allowed).\nFile name = " +
                             (block ? "3" : "q004.img") + "\n");
        if (p == Prog::kStream) {
            EXPECT_EQ(dir.Read("s0001.sin"), std::vector<uint8_t>());
        } else {
            EXPECT_FALSE(dir.Exists("s0001.sin"));
        }
        EXPECT_FALSE(dir.Exists("sino.tmp"));
    }
}

// ---- series of tiny images --------------------------------------------------

// Images 1..count of one row of `width` pixels: I0 images bright, shots
// dimmer by an amount that changes with the image number and the pixel.
Scan TinySeries(int width, int count, const std::vector<int>& i0, int last_logged)
{
    Scan s;
    s.width = width;
    for (int i = 0; i < width; ++i) {
        s.dark.push_back(static_cast<uint16_t>(100 + i));
    }
    for (int n = 1; n <= count; ++n) {
        Row row(static_cast<size_t>(width));
        for (int i = 0; i < width; ++i) {
            row[i] = static_cast<uint16_t>(s.dark[i] + 300 + (n * 5 + i * 3) % 200);
        }
        s.images[n] = row;
    }
    for (int n : i0) {
        for (int i = 0; i < width; ++i) {
            s.images[n][i] = static_cast<uint16_t>(s.dark[i] + 1000 + (n + 7 * i) % 50);
        }
    }
    s.log = LinearLog(last_logged, i0);
    return s;
}

// The hard open-file limit a child started with `limits` inherits.
rlim_t InheritedHardLimit(const e2e::ChildLimits& limits)
{
    if (limits.open_files != 0) {
        return limits.open_files;
    }
    struct rlimit own;
    getrlimit(RLIMIT_NOFILE, &own);
    return own.rlim_max;
}

// Whether a process of ours may lift a hard open-file limit of 1024 to 2048
// (it needs the privilege to raise resource limits, which containers often
// withhold even from root).
bool CanRaiseHardLimit()
{
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit low = {1024, 1024};
        struct rlimit high = {2048, 2048};
        _exit(setrlimit(RLIMIT_NOFILE, &low) == 0 && setrlimit(RLIMIT_NOFILE, &high) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// sinoblock keeps every image and the dark image open while it opens the
// sinogram file, within 2048 streams of which the standard three are taken:
// 2043 images fit, 2044 leave no room for the sinogram file and 2045 none for
// the dark image. It sets its own limit, so the outcome is the same whatever
// limit it inherits, as long as it may raise it. Where it may not, it stops
// at the limit in force, and says which limit that is.
TEST(E2eLimits, SinoblockKeepsAtMost2043ImagesOpen)
{
    Scan s = TinySeries(12, 2045, {1, 2041}, 2041);
    AddMirroredCentreImages(s);
    e2e::ScanDir dir;
    WriteScan(dir, s);
    const bool can_raise = CanRaiseHardLimit();
    const e2e::ChildLimits inherited[] = {{}, {.open_files = 4096}, {.open_files = 1024}};
    for (const e2e::ChildLimits& limits : inherited) {
        const rlim_t hard = InheritedHardLimit(limits);
        const int in_force = hard >= 2048 || can_raise ? 2048 : static_cast<int>(hard);
        SCOPED_TRACE("open-file limit " + std::to_string(limits.open_files) + ", in force " +
                     std::to_string(in_force));
        for (int total : {2043, 2044, 2045}) {
            SCOPED_TRACE("total " + std::to_string(total));
            Scan t = s;
            t.log = LinearLog(total - 2, {1, total - 2});
            dir.WriteLog(t.log);
            dir.Remove("s0000.sin");
            dir.Remove("sino.tmp");
            const e2e::RunResult r = dir.Run("sinoblock", {"0"}, limits);
            const std::string counts = Counts(total - 4, 2, total);
            if (total == 2043 && in_force == 2048) {
                ExpectCompleteRun(r, dir, t, Prog::kBlock, 5.5);
                continue;
            }
            EXPECT_FALSE(r.signalled);
            EXPECT_EQ(r.status, 1);
            // The standard three streams are open; the first open past the
            // limit fails.
            const int first_refused = in_force - 3 + 1;
            const std::string no_room = Format(
                "no room for more open files: %d images and the dark image are kept open, "
                "and the limit of %d streams holds at most %d\n",
                total, in_force, in_force - 5);
            if (total == 2044 && in_force == 2048) {
                EXPECT_EQ(r.out,
                          "layer = 0, failed to open s0000.sin for output\n"
                          "something wrong in StoreProjection (-10)\n");
                EXPECT_EQ(r.err, counts + e2e::OutputAdvice(
                                              "sinoblock", "s0000.sin", "Too many open files", 0,
                                              "No file could be opened any more: run sinolarge, "
                                              "which keeps no image open."));
            } else {
                const std::string refused =
                    first_refused > total ? "dark.img" : ImageName(first_refused, total);
                EXPECT_EQ(r.out, "layer = 0, \ncannot open " + refused + " for input\n");
                EXPECT_EQ(r.err, counts + no_room + "cannot open hipic (-10)\n");
            }
            EXPECT_FALSE(dir.Exists("s0000.sin"));
            EXPECT_FALSE(dir.Exists("sino.tmp"));
        }
    }
}

// A total of 9000 passes the projection limit of sinostream and sinoblock:
// sinostream, which opens one image at a time, runs the whole series, and
// sinoblock stops at its open-file room, on image 2046.
TEST(E2eLimits, Total9000PassesTheLimitOfSinostreamAndSinoblock)
{
    const Scan s = TinySeries(3, 9000, {1, 4500, 8998}, 8998);
    e2e::ScanDir dir;
    WriteScan(dir, s);
    {
        SCOPED_TRACE("sinostream");
        const e2e::RunResult r = dir.Run("sinostream", {"0", "0"});
        ExpectCompleteRun(r, dir, s, Prog::kStream, 1.5);
    }
    {
        SCOPED_TRACE("sinoblock");
        dir.Remove("s0000.sin");
        dir.Remove("sino.tmp");
        const e2e::RunResult r = dir.Run("sinoblock", {"0"});
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "layer = 0, \ncannot open q2046.img for input\n");
        EXPECT_EQ(r.err, Counts(8995, 3, 9000) +
                             "no room for more open files: 9000 images and the dark image are "
                             "kept open, and the limit of 2048 streams holds at most 2043\n"
                             "cannot open hipic (-10)\n");
        EXPECT_FALSE(dir.Exists("s0000.sin"));
        EXPECT_FALSE(dir.Exists("sino.tmp"));
    }
}

// sinolarge's whole range: 30010 images of two pixels, I0 images every
// thousand, names of five digits from image 10000 on. Images 1, 2 and 30009,
// 30010 give profiles that differ at shift 0, so the two-pixel centre search
// settles on shift +1 and the centre is 1.0.
TEST(E2eLimits, SinolargeRunsTheFull30010ImagesWithFiveDigitNames)
{
    std::vector<int> i0;
    for (int n = 1; n <= 30001; n += 1000) {
        i0.push_back(n);
    }
    i0.push_back(30008);
    Scan s = TinySeries(2, 30010, i0, 30008);
    s.images[2] = {static_cast<uint16_t>(s.dark[0] + 500), static_cast<uint16_t>(s.dark[1] + 250)};
    s.images[30009] = {static_cast<uint16_t>(s.dark[0] + 1000),
                       static_cast<uint16_t>(s.dark[1] + 1000)};
    s.images[30010] = {static_cast<uint16_t>(s.dark[0] + 500),
                       static_cast<uint16_t>(s.dark[1] + 500)};
    ASSERT_EQ(ImageName(9999, 30010), "q9999.img");
    ASSERT_EQ(ImageName(10000, 30010), "q10000.img");
    ASSERT_EQ(ImageName(30010, 30010), "q30010.img");
    e2e::ScanDir dir;
    WriteScan(dir, s);
    const e2e::RunResult r = dir.Run("sinolarge", {"0"});
    ExpectCompleteRun(r, dir, s, Prog::kLarge, 1.0);
}

}  // namespace
