// makescan: writes a complete synthetic scan directory (images, dark image,
// output.log) of a small ellipse phantom, for demonstrations and tests.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/closest_option.h"
#include "core/real_number.h"
#include "tools/scanwriter.h"
#include "core/sinotools_version.h"

namespace {

constexpr int kMaxWidth = 5001;   // the programs' row-width limit
constexpr int kMaxTotal = 30010;  // the largest series any program accepts
constexpr int kMaxRows = 4096;
constexpr int kMaxComment = 32767;  // the header holds a signed 16-bit length
constexpr int kMaxName = 255;       // longest head or dark name the programs take
constexpr double kPi = 3.14159265358979323846;

// Counts of the open beam, dark level and noise. The open beam stays well
// below 32767 because two of the programs read pixels as signed values.
constexpr double kOpenBeam = 24000.0;
constexpr double kDarkLevel = 140.0;
constexpr double kDarkNoise = 3.0;

// A detector defect along whole columns, in every row: a gain on the light
// that the pixels record in the projections (not in the open-beam images),
// or a dead pixel that records the same count in every image.
struct Stripe {
    int first = 0;  // columns first..last, pixels from 0
    int last = 0;
    double gain = 1.0;
    bool dead = false;
    double from_deg = 0.0;  // projections from..to degrees, inclusive
    double to_deg = 180.0;
};

struct Options {
    std::string dir;
    int width = 256;
    int rows = 8;
    int shots = 180;
    int i0_every = 20;
    double axis_offset = 0.0;
    double axis_tilt = 0.0;  // pixels per row the axis moves, towards higher pixel numbers
    bool print_axis = false;
    int empty_row = -1;  // a row that sees the open beam only; -1: none
    int comment_length = 32;
    std::string head = "q";
    std::string dark = "dark.img";
    uint64_t seed = 1;
    std::vector<Stripe> stripes;
};

void PrintHelp()
{
    std::printf(
        "usage: makescan DIR [options]\n"
        "\n"
        "Writes a synthetic scan of a small ellipse phantom into DIR (created if\n"
        "missing): parallel-beam projections over 0 to 180 degrees with a drifting\n"
        "open beam, a noisy dark level and a rotation axis that may sit off the\n"
        "detector centre.\n"
        "\n"
        "options (each takes a value, as --name VALUE or --name=VALUE):\n"
        "  --width W           pixels per row, 1 to %d (default 256)\n"
        "  --rows R            rows per image, 1 to %d (default 8)\n"
        "  --shots N           projections spread evenly over [0, 180) degrees,\n"
        "                      the first at 0 (default 180)\n"
        "  --i0-every K        an open-beam (I0) image after every K shots (default 20)\n"
        "  --axis-offset X     rotation axis X pixels from the row centre, towards\n"
        "                      higher pixel numbers when positive; fractions allowed;\n"
        "                      the axis must lie on the row (default 0); the\n"
        "                      object always stays in view, and an axis within\n"
        "                      3/8 of the width of the centre leaves room for it\n"
        "  --axis-tilt T       the axis moves T pixels per row, fractions allowed:\n"
        "                      row r has its axis at the offset plus r T; every\n"
        "                      row's axis must lie on the row (default 0)\n"
        "  --comment-length C  bytes of comment text in every image, 0 to %d\n"
        "                      (default 32)\n"
        "  --head H            image name prefix (default q)\n"
        "  --dark NAME         dark image name (default dark.img)\n"
        "  --seed S            seed of the noise, 0 to 2^64-1 (default 1); the same\n"
        "                      seed and options give the same files\n"
        "  --empty-row R       row R holds no object, only the open beam (default:\n"
        "                      none)\n"
        "  --print-axis        (takes no value) after the summary line, one line per\n"
        "                      row: 'row R axis X', the true axis position in pixels\n"
        "                      from the centre of pixel 0\n"
        "  --stripe SPEC       a detector defect down whole columns, in every row, that\n"
        "                      makes a stripe in the sinograms (may be repeated). SPEC\n"
        "                      is COLUMNS:GAIN, COLUMNS:GAIN:FROM:TO or COLUMNS:dead;\n"
        "                      COLUMNS is C or C-D (pixels from 0). GAIN, above 0 and\n"
        "                      at most 10, multiplies the light those pixels record\n"
        "                      in the projections but not in the open-beam images, as\n"
        "                      a gain that drifted does: after flat-fielding the\n"
        "                      columns carry an offset of -ln(GAIN) in attenuation.\n"
        "                      FROM:TO limits it to the projections from FROM to TO\n"
        "                      degrees, inclusive (a partial stripe). dead: the pixels\n"
        "                      record the same count in every image but the dark\n"
        "                      image, whatever the light (an unresponsive pixel). The\n"
        "                      noise drawn for every other pixel stays the same, so a\n"
        "                      scan with stripes differs from the one without only in\n"
        "                      those columns\n"
        "  --help              this text\n"
        "  --version           print the version and end\n"
        "\n"
        "files written in DIR:\n"
        "  HEADnnn.img         images 1 to total, 3-digit numbers, or 4 digits when\n"
        "                      total is 1000 or more (HEADnnnn.img); image 1 is an I0\n"
        "                      image, image 2 the projection at 0 degrees, and every\n"
        "                      shot lies between two I0 images\n"
        "  output.log          one line per image from 1 to the last I0 image:\n"
        "                      number, coordinate (the image number), angle in degrees\n"
        "                      (0 for I0 images), flag (0: I0 image, 1: shot)\n"
        "  images total-1, total\n"
        "                      an I0 image and the projection at 180 degrees, not in\n"
        "                      the log (total = last logged image + 2); with images 1\n"
        "                      and 2 they give the rotation-centre estimate\n"
        "  NAME                the dark image (--dark)\n"
        "\n"
        "The series may hold at most %d images (total). At the end one line on\n"
        "standard output sums up the scan (the I0 count is that of the log). Exit\n"
        "status: 0 when the scan is written, 1 when a file cannot be written, 2 for\n"
        "a bad option. See also man makescan.\n",
        kMaxWidth, kMaxRows, kMaxComment, kMaxTotal);
}

[[noreturn]] void Refuse(const std::string& message)
{
    std::fprintf(stderr, "makescan: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'makescan --help' for the options.\n");
    std::exit(2);
}

int ParseInt(const std::string& option, const std::string& value, int low, int high)
{
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno == ERANGE || v < low || v > high) {
        Refuse(option + " takes a whole number from " + range + ", not '" + value + "'");
    }
    return static_cast<int>(v);
}

double ParseReal(const std::string& option, const std::string& value)
{
    double v = 0;
    if (!ParseRealNumber(value, v)) {
        Refuse(option + " takes a finite number of pixels, not '" + value + "'");
    }
    return v;
}

// SPEC of --stripe, as the help describes it; columns are checked against
// the width once every option is read.
Stripe ParseStripe(const std::string& value)
{
    auto refuse = [&value](const std::string& why) {
        Refuse("--stripe takes COLUMNS:GAIN, COLUMNS:GAIN:FROM:TO or COLUMNS:dead (" + why +
               "), not '" + value + "'");
    };
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t colon = value.find(':'); ; colon = value.find(':', start)) {
        fields.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (fields.size() != 2 && fields.size() != 4) {
        refuse("two or four fields");
    }
    auto number = [&refuse](const std::string& text, const char* what) {
        double v = 0;
        if (!ParseRealNumber(text, v)) {
            refuse(std::string(what) + " must be a number");
        }
        return v;
    };
    auto column = [&refuse](const std::string& text) {
        errno = 0;
        char* end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || text[0] == '-' || text[0] == '+' || *end != '\0' || errno == ERANGE ||
            v > kMaxWidth) {
            refuse("columns are whole numbers from 0");
        }
        return static_cast<int>(v);
    };
    Stripe s;
    const size_t dash = fields[0].find('-');
    s.first = column(fields[0].substr(0, dash));
    s.last = dash == std::string::npos ? s.first : column(fields[0].substr(dash + 1));
    if (s.last < s.first) {
        refuse("C-D needs C <= D");
    }
    if (fields[1] == "dead") {
        s.dead = true;
        if (fields.size() == 4) {
            refuse("a dead column is dead in every image");
        }
        return s;
    }
    s.gain = number(fields[1], "GAIN");
    if (!(s.gain > 0.0 && s.gain <= 10.0)) {
        refuse("GAIN lies above 0 and at most 10");
    }
    if (fields.size() == 4) {
        s.from_deg = number(fields[2], "FROM");
        s.to_deg = number(fields[3], "TO");
        if (!(s.from_deg >= 0.0 && s.from_deg < s.to_deg && s.to_deg <= 180.0)) {
            refuse("0 <= FROM < TO <= 180");
        }
    }
    return s;
}

uint64_t ParseSeed(const std::string& option, const std::string& value)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value[0] == '-' || value[0] == '+' || *end != '\0' || errno == ERANGE) {
        Refuse(option + " takes a whole number from 0 to 18446744073709551615, not '" + value +
               "'");
    }
    return static_cast<uint64_t>(v);
}

std::string ParseName(const std::string& option, const std::string& value, bool may_be_empty)
{
    if ((value.empty() && !may_be_empty) || value.size() > static_cast<size_t>(kMaxName) ||
        value.find('/') != std::string::npos) {
        Refuse(option + " takes a file name of " + (may_be_empty ? "0" : "1") + " to " +
               std::to_string(kMaxName) + " characters without '/', not '" + value + "'");
    }
    return value;
}

// Number of images up to the last logged one: image 1, the shots and an I0
// image after every i0_every shots, the last block possibly shorter.
long long LastLogged(const Options& o)
{
    const long long blocks = (static_cast<long long>(o.shots) + o.i0_every - 1) / o.i0_every;
    return 1 + static_cast<long long>(o.shots) + blocks;
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    bool have_dir = false;
    bool options_end = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        if (options_end || arg.empty() || arg[0] != '-') {
            if (have_dir) {
                Refuse("one directory only: '" + o.dir + "' and '" + arg + "'");
            }
            o.dir = arg;
            have_dir = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            std::exit(0);
        }
        if (arg == "--version") {
            std::printf("makescan %s\n", SINOTOOLS_VERSION);
            std::exit(0);
        }
        if (arg == "--print-axis") {
            o.print_axis = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool have_value = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            have_value = true;
        }
        static const std::vector<std::string> known = {
            "--width", "--rows", "--shots", "--i0-every", "--axis-offset", "--axis-tilt",
            "--comment-length", "--head", "--dark", "--seed", "--empty-row", "--stripe"};
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::vector<std::string> every = known;
            every.insert(every.end(), {"--print-axis", "--help", "--version"});
            const std::string nearest = ClosestOption(name, every);
            Refuse("unknown option '" + arg + "'" +
                   (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
        }
        if (!have_value) {
            if (k + 1 >= argc) {
                Refuse(name + " needs a value");
            }
            value = argv[++k];
        }
        if (name == "--width") {
            o.width = ParseInt(name, value, 1, kMaxWidth);
        } else if (name == "--rows") {
            o.rows = ParseInt(name, value, 1, kMaxRows);
        } else if (name == "--shots") {
            o.shots = ParseInt(name, value, 1, kMaxTotal);
        } else if (name == "--i0-every") {
            o.i0_every = ParseInt(name, value, 1, kMaxTotal);
        } else if (name == "--axis-offset") {
            o.axis_offset = ParseReal(name, value);
        } else if (name == "--empty-row") {
            o.empty_row = ParseInt(name, value, 0, kMaxRows - 1);
        } else if (name == "--axis-tilt") {
            o.axis_tilt = ParseReal(name, value);
        } else if (name == "--comment-length") {
            o.comment_length = ParseInt(name, value, 0, kMaxComment);
        } else if (name == "--head") {
            o.head = ParseName(name, value, true);
        } else if (name == "--dark") {
            o.dark = ParseName(name, value, false);
        } else if (name == "--stripe") {
            o.stripes.push_back(ParseStripe(value));
        } else {
            o.seed = ParseSeed(name, value);
        }
    }
    if (!have_dir) {
        Refuse("no directory given: makescan DIR [options]");
    }
    const double half = (o.width - 1) * 0.5;
    if (std::fabs(o.axis_offset) > half) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--axis-offset %g puts the axis off the row: at width %d it must lie "
                      "within -%g to %g",
                      o.axis_offset, o.width, half, half);
        Refuse(text);
    }
    if (o.empty_row >= o.rows) {
        Refuse("--empty-row " + std::to_string(o.empty_row) + " is not a row: rows 0 to " +
               std::to_string(o.rows - 1));
    }
    // The axis moves along a straight line: the last row is as far as it gets.
    const double last_offset = o.axis_offset + o.axis_tilt * (o.rows - 1);
    if (!std::isfinite(last_offset) || std::fabs(last_offset) > half) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "--axis-tilt %g puts the axis of row %d off the row, at %g from the "
                      "centre: at width %d it must lie within -%g to %g",
                      o.axis_tilt, o.rows - 1, last_offset, o.width, half, half);
        Refuse(text);
    }
    for (const Stripe& stripe : o.stripes) {
        if (stripe.last >= o.width) {
            Refuse("--stripe column " + std::to_string(stripe.last) +
                   " is not a column: at width " + std::to_string(o.width) +
                   " columns run from 0 to " + std::to_string(o.width - 1));
        }
    }
    const long long total = LastLogged(o) + 2;
    if (total > kMaxTotal) {
        Refuse("--shots " + std::to_string(o.shots) + " with --i0-every " +
               std::to_string(o.i0_every) + " makes " + std::to_string(total) +
               " images; at most " + std::to_string(kMaxTotal) + " are allowed");
    }
    return o;
}

// splitmix64: a fixed generator, so the noise is the same everywhere.
struct Random {
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Sum of twelve uniforms: close to a unit normal, with plain arithmetic only.
    double Normal()
    {
        double s = 0.0;
        for (int k = 0; k < 12; ++k) {
            s += Uniform();
        }
        return s - 6.0;
    }
};

// Each image has its own stream, so no image depends on the order of writing.
Random StreamFor(uint64_t seed, int image)
{
    Random r{seed ^ (static_cast<uint64_t>(image) * 0xD1B54A32D192ED03ull)};
    r.Next();
    return r;
}

// An ellipse in units of the object radius, with its attenuation across one unit.
struct Ellipse {
    double cx, cy, a, b, angle_deg, mu;
};

// The phantom of one row; `z` runs from -1 (row 0) to 1 (last row), so the
// stack changes slightly from row to row.
std::vector<Ellipse> PhantomOfRow(double z)
{
    const double spot = 1.0 - 0.3 * z * z;
    return {
        {0.05, -0.03, 0.85, 0.65, 15.0, 0.5},           // body
        {0.35 + 0.08 * z, 0.20, 0.20, 0.12, -30.0, 0.9},  // dense inclusion
        {-0.30, -0.15, 0.22, 0.22, 0.0, -0.3},          // lighter pocket in the body
        {0.05, 0.40, 0.08 * spot, 0.05 * spot, 60.0, 1.6},  // small dense spot
    };
}

// Length of the line p + t d (|d| = 1) inside the ellipse.
double Chord(const Ellipse& e, double px, double py, double dx, double dy)
{
    const double phi = e.angle_deg * kPi / 180.0;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    const double qx = c * (px - e.cx) + s * (py - e.cy);
    const double qy = -s * (px - e.cx) + c * (py - e.cy);
    const double ex = c * dx + s * dy;
    const double ey = -s * dx + c * dy;
    const double a2 = e.a * e.a;
    const double b2 = e.b * e.b;
    const double qa = ex * ex / a2 + ey * ey / b2;
    const double qb = 2.0 * (qx * ex / a2 + qy * ey / b2);
    const double qc = qx * qx / a2 + qy * qy / b2 - 1.0;
    const double disc = qb * qb - 4.0 * qa * qc;
    return disc > 0.0 ? std::sqrt(disc) / qa : 0.0;
}

struct Geometry {
    int width;
    double axis;    // pixel position of the rotation axis in this row
    double radius;  // object radius in pixels (0: no object fits)
};

// Pixel position of the axis in `row`: the offset from the row centre plus
// the tilt's share; pixel 0's centre is at 0.
double AxisOfRow(const Options& o, int row)
{
    return (o.width - 1) * 0.5 + o.axis_offset + o.axis_tilt * row;
}

// The object keeps clear of both row ends at every angle in every row, so the
// rows' first and last pixels see the open beam; one radius for every row, so
// a tilted axis turns the same object. The axis is nearest an end in the
// first or the last row.
double ObjectRadius(const Options& o)
{
    double room = (o.width - 1) * 0.5;
    for (int row : {0, o.rows - 1}) {
        const double axis = AxisOfRow(o, row);
        room = std::fmin(room, std::fmin(axis, (o.width - 1) - axis));
    }
    return 0.85 * room;
}

// Line integrals of one row at `angle_deg`: pixel i sits at i - axis pixels
// from the axis, so the view at 180 degrees mirrors the one at 0 about it.
void ProjectRow(const Geometry& g, const std::vector<Ellipse>& phantom, double angle_deg,
                std::vector<double>& out)
{
    out.assign(static_cast<size_t>(g.width), 0.0);
    if (g.radius <= 0.0) {
        return;
    }
    const double theta = angle_deg * kPi / 180.0;
    const double ux = std::cos(theta);
    const double uy = std::sin(theta);
    for (int i = 0; i < g.width; ++i) {
        const double x = (i - g.axis) / g.radius;
        double sum = 0.0;
        for (const Ellipse& e : phantom) {
            sum += e.mu * Chord(e, x * ux, x * uy, -uy, ux);
        }
        out[static_cast<size_t>(i)] = sum;
    }
}

// Fixed-pattern offset of the detector, on top of the dark level.
double DarkBase(int i, int row)
{
    return kDarkLevel + 2.5 * static_cast<double>((i * 7 + row * 13) % 17);
}

// Open-beam counts of image n: a slow drift over the scan (linear plus a
// gentle wave, so the interpolation between I0 images matters) times a smooth
// profile over the row.
double OpenBeam(int n, int total, int i, int width, double z)
{
    const double u = total > 1 ? static_cast<double>(n - 1) / (total - 1) : 0.0;
    const double drift = 1.0 - 0.04 * u + 0.015 * std::sin(3.0 * kPi * u);
    const double half = (width - 1) * 0.5 + 0.5;
    const double v = (i - (width - 1) * 0.5) / half;
    const double profile = (1.0 - 0.12 * v * v + 0.03 * v) * (1.0 - 0.05 * z * z);
    return kOpenBeam * drift * profile;
}

uint16_t Counts(double v, double low)
{
    v = std::floor(v + 0.5);
    if (v < low) {
        v = low;
    }
    if (v > 65000.0) {
        v = 65000.0;
    }
    return static_cast<uint16_t>(v);
}

std::string CommentText(int length, const std::string& what)
{
    const std::string base = "makescan synthetic scan, " + what + ". ";
    std::string text;
    while (text.size() < static_cast<size_t>(length)) {
        text += base;
    }
    text.resize(static_cast<size_t>(length));
    return text;
}

void WriteOrDie(const std::string& path, const scanwriter::HipicImage& image)
{
    if (!scanwriter::WriteHipic(path, image)) {
        std::fprintf(stderr, "makescan: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

double RowZ(int row, int rows)
{
    return rows > 1 ? 2.0 * row / (rows - 1) - 1.0 : 0.0;
}

// The gain of every column in an image: 1 but in the stripes' columns of a
// projection at `deg` degrees (negative for an I0 image) within their range.
void ColumnGains(const std::vector<Stripe>& stripes, double deg, std::vector<double>& gains)
{
    std::fill(gains.begin(), gains.end(), 1.0);
    for (const Stripe& s : stripes) {
        if (!s.dead && deg >= s.from_deg && deg <= s.to_deg) {
            for (int i = s.first; i <= s.last; ++i) {
                gains[static_cast<size_t>(i)] *= s.gain;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = ParseOptions(argc, argv);

    // Image kinds: -1 for an I0 image, else the angle of a shot in degrees.
    const int last = static_cast<int>(LastLogged(o));
    const int total = last + 2;
    std::vector<double> angle(static_cast<size_t>(total) + 1, -1.0);
    std::vector<scanwriter::LogLine> log;
    int n = 1;
    log.push_back({n++, 1.0, 0.0, 0});
    for (int m = 0; m < o.shots;) {
        for (int k = 0; k < o.i0_every && m < o.shots; ++k, ++m) {
            angle[static_cast<size_t>(n)] = 180.0 * m / o.shots;
            log.push_back({n, static_cast<double>(n), angle[static_cast<size_t>(n)], 1});
            ++n;
        }
        log.push_back({n, static_cast<double>(n), 0.0, 0});
        ++n;
    }
    angle[static_cast<size_t>(total)] = 180.0;
    const int ni0 = static_cast<int>(log.size()) - o.shots;

    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    if (!std::filesystem::is_directory(o.dir)) {
        std::fprintf(stderr, "makescan: cannot create directory %s: %s\n", o.dir.c_str(),
                     ec ? ec.message().c_str() : "not a directory");
        return 1;
    }
    const std::string prefix = o.dir + "/";

    Geometry g;
    g.width = o.width;
    g.axis = AxisOfRow(o, 0);
    g.radius = ObjectRadius(o);

    std::vector<std::vector<Ellipse>> phantom;
    for (int row = 0; row < o.rows; ++row) {
        phantom.push_back(PhantomOfRow(RowZ(row, o.rows)));
    }

    scanwriter::HipicImage dark = scanwriter::UniformImage(o.width, o.rows, 0);
    dark.comment = CommentText(o.comment_length, "dark image");
    {
        Random rng = StreamFor(o.seed, 0);
        for (int row = 0; row < o.rows; ++row) {
            for (int i = 0; i < o.width; ++i) {
                const double v = DarkBase(i, row) + kDarkNoise * rng.Normal();
                dark.pixels[static_cast<size_t>(row) * o.width + i] = Counts(v, 1.0);
            }
        }
    }
    WriteOrDie(prefix + o.dark, dark);

    const bool wide = total >= 1000;
    std::vector<double> line;
    std::vector<double> gains(static_cast<size_t>(o.width), 1.0);
    std::vector<bool> dead(static_cast<size_t>(o.width), false);
    for (const Stripe& s : o.stripes) {
        for (int i = s.first; s.dead && i <= s.last; ++i) {
            dead[static_cast<size_t>(i)] = true;
        }
    }
    for (int image = 1; image <= total; ++image) {
        const double deg = angle[static_cast<size_t>(image)];
        const bool shot = deg >= 0.0;
        char what[96];
        if (shot) {
            std::snprintf(what, sizeof what, "image %d, projection at %.4f degrees", image, deg);
        } else {
            std::snprintf(what, sizeof what, "image %d, open beam", image);
        }
        scanwriter::HipicImage img = scanwriter::UniformImage(o.width, o.rows, 0);
        img.comment = CommentText(o.comment_length, what);
        Random rng = StreamFor(o.seed, image);
        ColumnGains(o.stripes, deg, gains);
        for (int row = 0; row < o.rows; ++row) {
            const double z = RowZ(row, o.rows);
            if (shot) {
                g.axis = AxisOfRow(o, row);
                ProjectRow(g, phantom[static_cast<size_t>(row)], deg, line);
                if (row == o.empty_row) {
                    line.assign(line.size(), 0.0);
                }
            }
            for (int i = 0; i < o.width; ++i) {
                const size_t at = static_cast<size_t>(row) * o.width + i;
                double signal = OpenBeam(image, total, i, o.width, z);
                if (shot) {
                    signal *=
                        std::exp(-line[static_cast<size_t>(i)]) * gains[static_cast<size_t>(i)];
                }
                double v = DarkBase(i, row) + kDarkNoise * rng.Normal() + signal +
                           std::sqrt(signal) * rng.Normal();
                if (dead[static_cast<size_t>(i)]) {
                    // The noise is drawn all the same, so every other pixel keeps its own.
                    v = kDarkLevel + 0.5 * kOpenBeam;
                }
                // Never at or below the dark image: no black pixels.
                img.pixels[at] = Counts(v, dark.pixels[at] + 1.0);
            }
        }
        WriteOrDie(prefix + scanwriter::ImageName(o.head, image, wide), img);
    }

    if (!scanwriter::WriteLog(prefix + "output.log", log)) {
        std::fprintf(stderr, "makescan: cannot write %soutput.log: %s\n", prefix.c_str(),
                     std::strerror(errno));
        return 1;
    }

    std::printf("makescan: %s: width %d, rows %d, %d shots, %d I0 images, total %d, axis at %g "
                "pixels",
                o.dir.c_str(), o.width, o.rows, o.shots, ni0, total, AxisOfRow(o, 0));
    if (o.axis_tilt != 0.0) {
        std::printf(" in row 0, tilting %g pixels per row", o.axis_tilt);
    }
    std::printf("\n");
    if (o.print_axis) {
        for (int row = 0; row < o.rows; ++row) {
            std::printf("row %d axis %.6f\n", row, AxisOfRow(o, row));
        }
    }
    return 0;
}
