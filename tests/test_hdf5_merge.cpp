// The merge of a split run's part files into one file with a virtual
// sinogram dataset: what it joins, and what it refuses.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "imageio/hdf5_merge.h"
#include "safety/output_group.h"

namespace {

// The merge as sinobatch runs it: written under the temporary name beside
// `output`, then put in place.
bool Merge(const std::string& parts, const std::string& output, std::string& error)
{
    const std::string temporary = HiddenPartName(output);
    if (!MergeSplitParts(parts, output, temporary, error)) {
        return false;
    }
    // std::filesystem::rename throws on failure instead of returning, so a failed move ends the
    // test with an exception. It replaces an existing `output`.
    std::filesystem::rename(temporary, output);
    return true;
}

// A part as a task of a split run writes it; the fields are the contract's,
// the values the test's own.
struct PartSpec {
    // Written as the split_index attribute. The refusal test names each file by its slot in the
    // list, so a case can make this disagree with the file's name.
    int index = 0;
    // Written as split_count; 4 matches FourParts, whose four parts split the default range 0..9.
    int count = 4;
    int first = 0;  // layers this part holds
    int last = 0;
    // The whole run's layer range, the same in every part of one run. A part whose range differs
    // is reported as coming from another scan.
    int range_first = 0;
    int range_last = 9;
    // The x and theta sizes of /exchange/data. The defaults 6 and 5 are the ones every
    // ExpectMerged call passes.
    int width = 6;
    int shots = 5;
    // A string attribute that the merge compares across parts, like width, shots and the range.
    std::string edition = "block";
    // When false, the complete attribute is left out altogether rather than written as 0. The
    // merge reports this as "no complete attribute".
    bool complete = true;
    // -1 means the rows follow first..last. Any other value makes the data disagree with the
    // first_layer/last_layer attributes, while the per-layer arrays still follow first..last.
    int data_layers = -1;  // rows of /exchange/data when not last - first + 1
};

// Sinogram value of a layer, shot and pixel: distinct everywhere, exact in float32.
float Value(int layer, int shot, int x)
{
    // For example, layer 7, shot 3, x 4 gives 7034.25. Values stay distinct while width is below
    // 10 and shots below 100. They stay exact because the integer part stays far below 2^22, so
    // the quarter fraction still fits in a float's 24-bit significand.
    return static_cast<float>(layer * 1000 + shot * 10 + x) + 0.25f;
}

// A layer's summary values, distinct for every layer.
double Centre(int layer) { return layer + 0.5; }
// The three formulas differ, so a merge that mixed up the centre, ta_mean and tasd arrays, or
// shifted a part's layers, would be caught. For example, layer 3 gives 3.5, 6.125 and 1.0.
double TaMean(int layer) { return layer * 2.0 + 0.125; }
double Tasd(int layer) { return layer / 3.0; }

// Writes a scalar, variable-length UTF-8 string attribute. For variable-length strings H5Awrite
// takes the address of a char pointer, hence `&p` rather than the text itself.
void WriteString(hid_t object, const char* name, const std::string& text)
{
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const char* p = text.c_str();
    ASSERT_GE(H5Awrite(attr, type, &p), 0);
    H5Aclose(attr);
    H5Sclose(space);
    H5Tclose(type);
}

void WriteInt(hid_t object, const char* name, int value)
{
    const hid_t space = H5Screate(H5S_SCALAR);
    // Always stored as 32-bit little-endian whatever the host, and converted from the native int
    // on write.
    const hid_t attr = H5Acreate2(object, name, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(H5Awrite(attr, H5T_NATIVE_INT, &value), 0);
    H5Aclose(attr);
    H5Sclose(space);
}

// Creates a dataset with the default creation properties and writes all of `values` in one call.
// The axes and units attributes are added by name here, so every part carries what ExpectMerged
// expects the merge to keep.
void WriteDataset(hid_t where, const char* name, hid_t file_type, hid_t memory_type, int rank,
                  const hsize_t* dims, const void* values)
{
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t dataset = H5Dcreate2(where, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(dataset, 0) << name;
    ASSERT_GE(H5Dwrite(dataset, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0) << name;
    if (std::string(name) == "data") {
        WriteString(dataset, "axes", "y:theta:x");
    }
    if (std::string(name) == "theta") {
        WriteString(dataset, "units", "degrees");
    }
    H5Dclose(dataset);
    H5Sclose(space);
}

// Builds one task's file: /exchange/data with layers x shots x width float32 values,
// /exchange/theta, the per-layer arrays in /process/sinobatch and the run's attributes. Only the
// data's row count follows data_layers; the arrays and first/last attributes always follow
// first..last.
void WritePart(const std::string& path, const PartSpec& s)
{
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0) << path;
    // For part 2 of FourParts (6..7) this gives 2 rows; with data_layers = 3 it gives 3 rows while
    // the attributes still say 6:7.
    const int layers = s.data_layers >= 0 ? s.data_layers : s.last - s.first + 1;
    std::vector<float> data;
    std::vector<int32_t> layer;
    std::vector<double> centre, ta_mean, tasd;
    for (int l = 0; l < layers; ++l) {
        for (int k = 0; k < s.shots; ++k) {
            for (int x = 0; x < s.width; ++x) {
                // Rows take the absolute layer number, so row l of this part must land at row
                // first + l of the merged data.
                data.push_back(Value(s.first + l, k, x));
            }
        }
    }
    for (int l = s.first; l <= s.last; ++l) {
        layer.push_back(l);
        centre.push_back(Centre(l));
        ta_mean.push_back(TaMean(l));
        tasd.push_back(Tasd(l));
    }
    std::vector<double> theta;
    for (int k = 0; k < s.shots; ++k) {
        // Evenly spaced over 180 degrees: 5 shots give 0, 36, 72, 108 and 144. A part with other
        // shots therefore also has a different theta.
        theta.push_back(k * 180.0 / s.shots);
    }
    const hid_t exchange = H5Gcreate2(file, "exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t data_dims[3] = {static_cast<hsize_t>(layers), static_cast<hsize_t>(s.shots),
                                  static_cast<hsize_t>(s.width)};
    WriteDataset(exchange, "data", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, 3, data_dims, data.data());
    const hsize_t theta_dims[1] = {static_cast<hsize_t>(s.shots)};
    WriteDataset(exchange, "theta", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, theta_dims, theta.data());
    const hid_t process = H5Gcreate2(file, "process", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t group = H5Gcreate2(process, "sinobatch", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // Sized by first..last, independent of data_layers.
    const hsize_t n[1] = {layer.size()};
    WriteDataset(group, "layer", H5T_STD_I32LE, H5T_NATIVE_INT32, 1, n, layer.data());
    WriteDataset(group, "centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, n, centre.data());
    WriteDataset(group, "ta_mean", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, n, ta_mean.data());
    WriteDataset(group, "tasd", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, n, tasd.data());
    WriteString(group, "version", "sinobatch 1.0.0");
    WriteString(group, "edition", s.edition);
    WriteString(group, "head", "q");
    WriteString(group, "dark", "dark.img");
    WriteString(group, "command_line", "sinobatch --format hdf5 --split slurm");
    WriteString(group, "values", "attenuation");
    WriteInt(group, "baseline_removed", 1);
    WriteInt(group, "width", s.width);
    WriteInt(group, "shots", s.shots);
    WriteInt(group, "first_layer", s.first);
    WriteInt(group, "last_layer", s.last);
    WriteInt(group, "split_index", s.index);
    WriteInt(group, "split_count", s.count);
    WriteInt(group, "range_first", s.range_first);
    WriteInt(group, "range_last", s.range_last);
    if (s.complete) {
        WriteInt(group, "complete", 1);
    }
    H5Gclose(group);
    H5Gclose(process);
    H5Gclose(exchange);
    // Closing the file flushes it; the check stops the test if a part could not be written out.
    ASSERT_GE(H5Fclose(file), 0);
}

// The four parts of layers 0..9: 0:2, 3:5, 6:7, 8:9.
std::vector<PartSpec> FourParts()
{
    // Adjacent spans with neither gap nor overlap and uneven sizes (3, 3, 2, 2), so a merge that
    // assumed equal shares would misplace layers.
    const int bounds[4][2] = {{0, 2}, {3, 5}, {6, 7}, {8, 9}};
    std::vector<PartSpec> parts(4);
    for (int i = 0; i < 4; ++i) {
        parts[i].index = i;
        parts[i].first = bounds[i][0];
        parts[i].last = bounds[i][1];
    }
    return parts;
}

void WriteParts(const e2e::ScanDir& dir, const std::vector<PartSpec>& parts)
{
    for (const PartSpec& p : parts) {
        // Each part goes under the name that SplitPartName gives for its own index and count.
        WritePart(dir.File(SplitPartName(p.index, p.count)), p);
    }
}

// Everything of the merged file of `layers` from `first` on that a reader
// of a single run's file relies on.
void ExpectMerged(const std::string& path, int first, int layers, int shots, int width)
{
    // Checks the data is a virtual dataset, then its shape, every value in order, and theta. It
    // also checks the per-layer arrays joined over the merged span, first/last recomputed for that
    // span, complete set, split attributes dropped and string attributes carried over.
    SCOPED_TRACE(path);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t data = H5Dopen2(file, "/exchange/data", H5P_DEFAULT);
    // The layout is read from the dataset's creation property list. H5D_VIRTUAL means the values
    // still live in the part files, so the reads below also prove the mapping to them resolves.
    const hid_t create = H5Dget_create_plist(data);
    EXPECT_EQ(H5Pget_layout(create), H5D_VIRTUAL);
    H5Pclose(create);
    H5Dclose(data);
    H5Fclose(file);
    const h5probe::DatasetShape shape = h5probe::Describe(path, "/exchange/data");
    EXPECT_EQ(shape.type_class, H5T_FLOAT);
    EXPECT_EQ(shape.type_size, 4u);
    EXPECT_EQ(shape.dims, (std::vector<hsize_t>{static_cast<hsize_t>(layers),
                                                static_cast<hsize_t>(shots),
                                                static_cast<hsize_t>(width)}));
    EXPECT_EQ(h5probe::StringAttribute(path, "/exchange/data", "axes"), "y:theta:x");
    // An unreadable dataset becomes an empty vector and fails the size ASSERT below.
    const std::vector<float> values = h5probe::ReadFloats(path, "/exchange/data").value_or(std::vector<float>{});
    ASSERT_EQ(values.size(), static_cast<size_t>(layers) * shots * width);
    size_t at = 0;
    for (int l = 0; l < layers; ++l) {
        for (int k = 0; k < shots; ++k) {
            for (int x = 0; x < width; ++x, ++at) {
                // ASSERT stops at the first mismatch, so a misplaced part reports one position
                // rather than every value.
                ASSERT_EQ(values[at], Value(first + l, k, x)) << "layer " << first + l << " shot " << k << " x " << x;
            }
        }
    }
    std::vector<double> theta;
    std::vector<int> layer;
    std::vector<double> centre, ta_mean, tasd;
    for (int k = 0; k < shots; ++k) {
        // The same formula as WritePart, so the merged theta must equal each part's theta.
        theta.push_back(k * 180.0 / shots);
    }
    for (int l = first; l < first + layers; ++l) {
        layer.push_back(l);
        centre.push_back(Centre(l));
        ta_mean.push_back(TaMean(l));
        tasd.push_back(Tasd(l));
    }
    EXPECT_EQ(h5probe::ReadDoubles(path, "/exchange/theta"), theta);
    EXPECT_EQ(h5probe::ReadInts(path, "/process/sinobatch/layer"), layer);
    EXPECT_EQ(h5probe::ReadDoubles(path, "/process/sinobatch/centre"), centre);
    EXPECT_EQ(h5probe::ReadDoubles(path, "/process/sinobatch/ta_mean"), ta_mean);
    EXPECT_EQ(h5probe::ReadDoubles(path, "/process/sinobatch/tasd"), tasd);
    const std::string group = "/process/sinobatch";
    EXPECT_EQ(h5probe::IntAttribute(path, group, "first_layer"), first);
    EXPECT_EQ(h5probe::IntAttribute(path, group, "last_layer"), first + layers - 1);
    EXPECT_EQ(h5probe::IntAttribute(path, group, "width"), width);
    EXPECT_EQ(h5probe::IntAttribute(path, group, "shots"), shots);
    EXPECT_EQ(h5probe::IntAttribute(path, group, "complete"), 1);
    EXPECT_EQ(h5probe::IntAttribute(path, group, "baseline_removed"), 1);
    // These describe one task's share, not the whole run, so the merged file must not carry them.
    for (const char* gone : {"split_index", "split_count", "range_first", "range_last"}) {
        EXPECT_FALSE(h5probe::HasAttribute(path, group, gone)) << gone;
    }
    // "block" is PartSpec's default edition; the other strings are the ones WritePart writes into
    // every part.
    const std::pair<const char*, const char*> kept[] = {
        {"version", "sinobatch 1.0.0"}, {"edition", "block"}, {"head", "q"}, {"dark", "dark.img"},
        {"command_line", "sinobatch --format hdf5 --split slurm"}, {"values", "attenuation"}};
    for (const auto& [name, value] : kept) {
        EXPECT_EQ(h5probe::StringAttribute(path, group, name), value) << name;
    }
    EXPECT_EQ(h5probe::StringAttribute(path, "/exchange/theta", "units"), "degrees");
}

TEST(Hdf5Merge, JoinsThePartsIntoOneVirtualDataset)
{
    struct Case {
        const char* what;
        std::vector<PartSpec> parts;
        int first, layers;
    };
    // Tasks 3 and 4 wrote nothing, yet the merge must still succeed over 20..22 with only parts
    // 0..2 of 5.
    std::vector<PartSpec> sparse;  // 3 layers over 5 tasks: the last two shares are empty
    for (int i = 0; i < 3; ++i) {
        PartSpec p;
        p.index = i;
        p.count = 5;
        // Each part holds the single layer 20 + i of the range 20:22.
        p.first = p.last = 20 + i;
        p.range_first = 20;
        p.range_last = 22;
        sparse.push_back(p);
    }
    // A run split one way: part 0 of 1 holding 0..9 must still merge into a virtual dataset.
    PartSpec whole;
    whole.count = 1;
    whole.last = 9;
    const Case cases[] = {
        {"four parts of 0:9", FourParts(), 0, 10},
        {"empty shares write no file", sparse, 20, 3},
        {"one part", {whole}, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::ScanDir dir;
        WriteParts(dir, c.parts);
        std::string error;
        // The output lies in the parts' own folder; its name is not of the sinograms.I-of-N.h5
        // form, so it is not taken as a part.
        ASSERT_TRUE(Merge(dir.path(), dir.File("sinograms.h5"), error)) << error;
        // The temporary file was renamed into place, not copied.
        EXPECT_FALSE(dir.Exists(".sinograms.h5.part"));
        ExpectMerged(dir.File("sinograms.h5"), c.first, c.layers, 5, 6);
    }
}

TEST(Hdf5Merge, MergedFileMovesWithItsParts)
{
    e2e::ScanDir dir;
    // '%' in a source file name is HDF5's pattern character ("%b" a block number).
    const std::string parts = dir.File("run%b 50%");
    std::filesystem::create_directory(parts);
    e2e::ScanDir other;  // a folder elsewhere for the merged file
    for (const PartSpec& p : FourParts()) {
        WritePart(parts + "/" + SplitPartName(p.index, p.count), p);
    }
    std::string error;
    ASSERT_TRUE(Merge(parts, parts + "/sinograms.h5", error)) << error;
    // The same parts merged a second time into an unrelated folder.
    ASSERT_TRUE(Merge(parts, other.File("elsewhere.h5"), error)) << error;
    // Beside its parts, the merged file names them relative to itself.
    std::filesystem::rename(parts, dir.File("moved"));
    // After the move the parts exist only under the new folder, so this read succeeds only if the
    // mapping is relative.
    ExpectMerged(dir.File("moved/sinograms.h5"), 0, 10, 5, 6);
    // Elsewhere, by absolute path: it reads while the parts stay where they were.
    std::filesystem::rename(dir.File("moved"), parts);
    ExpectMerged(other.File("elsewhere.h5"), 0, 10, 5, 6);
}

// Each case spoils the four parts of 0..9. The message names every gap as a layer span followed by
// its files and reasons. Neighbouring gaps share one span (3:7); separate gaps are joined by "; ".
TEST(Hdf5Merge, RefusesNamingTheMissingLayers)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<PartSpec>&)> change;
        std::vector<int> removed;  // parts whose file is not there
        std::string garbage;       // a part file's name to fill with non-HDF5 bytes
        std::string expected;      // the whole message after the folder
    };
    // In "the first part the odd one", part 0 is what the others are compared with. A wrong part 0
    // therefore makes parts 1..3 look foreign and yields span 3:9.
    const Case cases[] = {
        {"a part missing", {}, {2}, "",
         "layers 6:7 missing: sinograms.2-of-4.h5 (no such file)"},
        {"the first part missing", {}, {0}, "",
         "layers 0:2 missing: sinograms.0-of-4.h5 (no such file)"},
        {"the last part missing", {}, {3}, "",
         "layers 8:9 missing: sinograms.3-of-4.h5 (no such file)"},
        {"two neighbours missing", {}, {1, 2}, "",
         "layers 3:7 missing: sinograms.1-of-4.h5 (no such file), sinograms.2-of-4.h5 (no such file)"},
        {"two apart missing", {}, {0, 2}, "",
         "layers 0:2 missing: sinograms.0-of-4.h5 (no such file); layers 6:7 missing: "
         "sinograms.2-of-4.h5 (no such file)"},
        {"a part incomplete", [](std::vector<PartSpec>& p) { p[1].complete = false; }, {}, "",
         "layers 3:5 missing: sinograms.1-of-4.h5 (incomplete (no complete attribute))"},
        {"a part of another width", [](std::vector<PartSpec>& p) { p[3].width = 7; }, {}, "",
         "layers 8:9 missing: sinograms.3-of-4.h5 (from another scan: width 7, not 6 as in "
         "sinograms.0-of-4.h5)"},
        {"a part of other shots", [](std::vector<PartSpec>& p) { p[2].shots = 4; }, {}, "",
         "layers 6:7 missing: sinograms.2-of-4.h5 (from another scan: shots 4, not 5 as in "
         "sinograms.0-of-4.h5)"},
        {"a part of another edition", [](std::vector<PartSpec>& p) { p[1].edition = "large"; }, {}, "",
         "layers 3:5 missing: sinograms.1-of-4.h5 (from another scan: edition large, not block as in "
         "sinograms.0-of-4.h5)"},
        {"a part of another range", [](std::vector<PartSpec>& p) { p[3].range_last = 11; }, {}, "",
         "layers 8:9 missing: sinograms.3-of-4.h5 (from another scan: layer range 0:11, not 0:9 as "
         "in sinograms.0-of-4.h5)"},
        {"the first part the odd one", [](std::vector<PartSpec>& p) { p[0].width = 9; }, {}, "",
         "layers 3:9 missing: sinograms.1-of-4.h5 (from another scan: width 6, not 9 as in "
         "sinograms.0-of-4.h5), sinograms.2-of-4.h5 (from another scan: width 6, not 9 as in "
         "sinograms.0-of-4.h5), sinograms.3-of-4.h5 (from another scan: width 6, not 9 as in "
         "sinograms.0-of-4.h5)"},
        {"data rows not as the attributes say", [](std::vector<PartSpec>& p) { p[2].data_layers = 3; },
         {}, "",
         "layers 6:7 missing: sinograms.2-of-4.h5 (/exchange/data is not float32 of layers x shots x "
         "width as its attributes say)"},
        {"a part that is not HDF5", {}, {}, "sinograms.1-of-4.h5",
         "layers 3:5 missing: sinograms.1-of-4.h5 (not readable as an HDF5 file)"},
        {"a part under another part's name", [](std::vector<PartSpec>& p) { p[1].index = 2; }, {}, "",
         "layers 3:5 missing: sinograms.1-of-4.h5 (its attributes say part 2 of 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::ScanDir dir;
        std::vector<PartSpec> parts = FourParts();
        if (c.change) {
            c.change(parts);
        }
        for (const PartSpec& p : parts) {
            // Named by its place in the list, whatever its attributes say.
            const int slot = &p - parts.data();
            WritePart(dir.File(SplitPartName(slot, p.count)), p);
        }
        for (int r : c.removed) {
            // The count is fixed at 4 because no case here changes FourParts' count.
            dir.Remove(SplitPartName(r, 4));
        }
        if (!c.garbage.empty()) {
            dir.WriteText(c.garbage, "not a sinogram file\n");
        }
        // A previous output in place, which the refusal must leave byte for byte.
        dir.WriteText("sinograms.h5", "an earlier merge\n");
        std::string error;
        ASSERT_FALSE(Merge(dir.path(), dir.File("sinograms.h5"), error));
        // The prefix states the part count and the folder before the list of gaps.
        EXPECT_EQ(error, "cannot merge the 4 parts in " + dir.path() + ": " + c.expected);
        // Nothing on disk is touched by a refusal.
        EXPECT_EQ(dir.ReadText("sinograms.h5"), "an earlier merge\n");
        EXPECT_FALSE(dir.Exists(".sinograms.h5.part"));
    }
}

// Folders that do not hold the parts of exactly one split run. Only a piece of each message is
// matched, and neither the output nor the temporary file may appear.
TEST(Hdf5Merge, RefusesWhatIsNotOneSplitRun)
{
    struct Case {
        const char* what;
        std::function<void(const e2e::ScanDir&)> make;
        std::string expected;  // a piece of the message
    };
    const Case cases[] = {
        {"no parts", [](const e2e::ScanDir& d) { d.WriteText("sinograms.h5x", ""); },
         "no part files sinograms.I-of-N.h5 in "},
        {"names that only look like parts",
         [](const e2e::ScanDir& d) {
             // The test expects none of these to count as a part: index not below the count, a
             // leading zero, a negative index, an extra suffix, a count of zero.
             for (const char* n : {"sinograms.4-of-4.h5", "sinograms.01-of-4.h5", "sinograms.-1-of-4.h5",
                                   "sinograms.1-of-4.h5.part", "sinograms.1-of-0.h5"}) {
                 d.WriteText(n, "");
             }
         },
         "no part files sinograms.I-of-N.h5 in "},
        {"stale parts of another split",
         [](const e2e::ScanDir& d) {
             WriteParts(d, FourParts());
             PartSpec stale;
             // A part 0 of an 8-way split, beside the complete 4-way set.
             stale.count = 8;
             stale.last = 1;
             WritePart(d.File("sinograms.0-of-8.h5"), stale);
         },
         "parts of runs split 4 and 8 ways lie in "},
        {"no part complete",
         [](const e2e::ScanDir& d) {
             std::vector<PartSpec> parts = FourParts();
             // Only parts 0 and 1 are written, both incomplete; the message is expected to list
             // each file with its reason.
             parts.resize(2);
             for (PartSpec& p : parts) {
                 p.complete = false;
             }
             WriteParts(d, parts);
         },
         ": sinograms.0-of-4.h5: incomplete (no complete attribute); sinograms.1-of-4.h5: incomplete "
         "(no complete attribute)"},
        {"a long run of absent parts",
         [](const e2e::ScanDir& d) {
             // A 12-way split of 0..11 with only the first and last part present. The ten absent
             // files are expected to be named by their two ends as one gap.
             for (int i : {0, 11}) {
                 PartSpec p;
                 p.index = i;
                 p.count = 12;
                 p.first = p.last = i;
                 p.range_last = 11;
                 WritePart(d.File(SplitPartName(i, 12)), p);
             }
         },
         ": layers 1:10 missing: sinograms.1-of-12.h5 to sinograms.10-of-12.h5 (no such files)"},
        {"a split into a billion tasks, one there",
         [](const e2e::ScanDir& d) {
             PartSpec p;
             // With a range of 0..999999998, each task holds one layer and only part 0 exists. The
             // expected message again names the gap by its ends.
             p.count = 999999999;
             p.range_last = 999999998;
             WritePart(d.File(SplitPartName(0, p.count)), p);
         },
         ": layers 1:999999998 missing: sinograms.1-of-999999999.h5 to "
         "sinograms.999999998-of-999999999.h5 (no such files)"},
        {"overlapping parts",
         [](const e2e::ScanDir& d) {
             std::vector<PartSpec> parts = FourParts();
             // Part 2 now holds 5..7 with 3 rows, consistent in itself; only its overlap with part
             // 1 (3..5) at layer 5 is wrong.
             parts[2].first = 5;
             WriteParts(d, parts);
         },
         "sinograms.2-of-4.h5 holds layers 5:7, overlapping the parts before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::ScanDir dir;
        c.make(dir);
        std::string error;
        ASSERT_FALSE(Merge(dir.path(), dir.File("sinograms.h5"), error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // A refusal creates no output file at all.
        EXPECT_FALSE(dir.Exists("sinograms.h5"));
        EXPECT_FALSE(dir.Exists(".sinograms.h5.part"));
    }
}

}  // namespace
