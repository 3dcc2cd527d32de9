// sinobatch --split: the tasks of a split run together make exactly what one
// plain run makes, each only its own share, and a task that cannot know its
// share refuses before it writes anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "engine/layer_split.h"

namespace {

// The full-range cases run from layer 0 to kRows - 1, so this count decides which shares come out
// empty and the 3, 3, 2 split in the HDF5 test.
constexpr int kRows = 8;  // layers of the scans: rows of the dark image

// If makescan fails, the ASSERT returns only from this helper, not from the calling test, so the
// caller goes on with a folder that may hold no scan.
void MakeScan(const e2e::ScanDir& dir)
{
    // Every folder is made with the same arguments and the same seed, so the plain and split
    // folders start from the same scan before their outputs are compared.
    const e2e::RunResult r = e2e::Run(dir.path(), "makescan",
                                      {".", "--width", "48", "--rows", std::to_string(kRows),
                                       "--shots", "20", "--i0-every", "10", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every file the programs made in the folder: the scan's own files are left out.
std::set<std::string> Made(const e2e::ScanDir& dir)
{
    std::set<std::string> names;
    // The listing is not recursive, so it finds only the folder's top level. Task logs, .sin, .tmp
    // and .h5 files all count as made.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "output.log" && name != "dark.img" && entry.path().extension() != ".img") {
            names.insert(name);
        }
    }
    return names;
}

// Fills the printf pattern with the layer number. For example, "s%04d.sin" with 3 gives
// "s0003.sin". snprintf cuts a longer name to the 32-byte buffer.
std::string LayerFile(const char* format, int layer)
{
    char name[32];
    std::snprintf(name, sizeof name, format, layer);
    return name;
}

// The environment of a job array's task, set for the programs this test
// starts and cleared again at the end of the scope.
class ArrayTaskEnv {
public:
    // A null value unsets that variable, so a case can leave any one of the four missing.
    ArrayTaskEnv(const char* id, const char* min, const char* count, const char* max)
    {
        Set("SLURM_ARRAY_TASK_ID", id);
        Set("SLURM_ARRAY_TASK_MIN", min);
        Set("SLURM_ARRAY_TASK_COUNT", count);
        Set("SLURM_ARRAY_TASK_MAX", max);
    }
    // All four are unset here whatever they held before the object was made, so values from the
    // surrounding environment are not restored.
    ~ArrayTaskEnv()
    {
        for (const char* name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN",
                                 "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MAX"}) {
            unsetenv(name);
        }
    }
    // Not copyable, so each object unsets the variables exactly once.
    ArrayTaskEnv(const ArrayTaskEnv&) = delete;
    ArrayTaskEnv& operator=(const ArrayTaskEnv&) = delete;

private:
    static void Set(const char* name, const char* value)
    {
        if (value != nullptr) {
            // The last argument 1 overwrites a value left by an earlier case.
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
};

TEST(SplitRun, TasksTogetherMakeWhatOneRunMakes)
{
    struct Case {
        const char* layers;  // --layers, or "" for every row of the dark image
        int first, last;     // the range that gives
        int tasks;
        bool slurm;          // I and N from the array's environment, ids from 5 on
    };
    // In the slurm case the array ids are 5, 6 and 7: MIN 5, COUNT 3, MAX 7. In the "2:6" case,
    // two tasks share five layers.
    const Case cases[] = {
        {"", 0, kRows - 1, 4, false},
        {"", 0, kRows - 1, 3, true},
        {"2:6", 2, 6, 2, false},
        {"1:3", 1, 3, 5, false},  // shares 3 and 4 are empty
        {"4", 4, 4, 1, false},
    };
    // Each case gets fresh folders, so files from an earlier case never appear in Made.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "--layers '" << c.layers << "' over " << c.tasks
                                        << (c.slurm ? " from the array's environment" : ""));
        e2e::ScanDir plain;
        e2e::ScanDir split;
        MakeScan(plain);
        MakeScan(split);
        std::vector<std::string> range;
        // An empty string means no --layers argument at all, so the program picks its default
        // range.
        if (*c.layers != '\0') {
            range = {"--layers", c.layers};
        }
        std::vector<std::string> args = range;
        args.push_back("--quiet");
        // The plain run over the same range is the reference that every split file is compared
        // with at the end.
        const e2e::RunResult whole = plain.Run("sinobatch", args);
        ASSERT_EQ(whole.status, 0) << whole.err;

        // Before each task runs, expected holds the files of the earlier tasks. After the task,
        // the folder must hold exactly these plus its own share, so a task that writes another
        // task's layers fails here.
        std::set<std::string> expected;  // what tasks 0..i together have made
        for (int i = 0; i < c.tasks; ++i) {
            SCOPED_TRACE(testing::Message() << "task " << i);
            args = range;
            e2e::RunResult r;
            // env lives only inside this block, so the variables are cleared before the next task
            // or case runs.
            if (c.slurm) {
                const std::string id = std::to_string(5 + i);
                const std::string count = std::to_string(c.tasks);
                // The last id is the first id plus the count minus one. For 3 tasks that is 5 + 3
                // - 1 = 7, which matches what the program checks in the refusal test.
                const std::string max = std::to_string(5 + c.tasks - 1);
                ArrayTaskEnv env(id.c_str(), "5", count.c_str(), max.c_str());
                args.push_back("--split");
                args.push_back("slurm");
                r = split.Run("sinobatch", args);
            } else {
                args.push_back("--split");
                args.push_back(std::to_string(i) + "/" + std::to_string(c.tasks));
                r = split.Run("sinobatch", args);
            }
            ASSERT_EQ(r.status, 0) << r.err;
            // The share comes from ShareOfRange with index i even in the slurm case, so array id 5
            // + i must get the share of task i.
            const LayerShare share = ShareOfRange(c.first, c.last, SplitTask{i, c.tasks});
            // The message names the task as I/N in both modes, so the slurm case is checked
            // against the same text.
            const std::string split_text = std::to_string(i) + "/" + std::to_string(c.tasks);
            // An empty share still exits with status 0. It only writes the notice, and no task log
            // is expected for it.
            if (share.count == 0) {
                const std::string said = "sinobatch: --split " + split_text + ": no layer of " +
                                         std::to_string(c.first) + ":" + std::to_string(c.last) +
                                         " falls to this task; nothing to make\n";
                EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            } else {
                // Each task writes its default log under its own name, so the tasks' logs do not
                // collide.
                expected.insert("sinobatch-" + std::to_string(i) + "-of-" + std::to_string(c.tasks) +
                                ".log");
            }
            // Each layer in the share gives one .sin and one .tmp file.
            for (int layer = share.first; layer <= share.last(); ++layer) {
                expected.insert(LayerFile("s%04d.sin", layer));
                expected.insert(LayerFile("s%04d.tmp", layer));
            }
            // Only this task's share was added, and the default log is the task's own.
            ASSERT_EQ(Made(split), expected);
        }
        // After all tasks have run, every layer in the range must exist in the split folder with
        // contents equal to the plain run's file. If the plain file is missing, value() throws.
        for (int layer = c.first; layer <= c.last; ++layer) {
            for (const char* format : {"s%04d.sin", "s%04d.tmp"}) {
                const std::string name = LayerFile(format, layer);
                const auto mine = split.Read(name);
                ASSERT_TRUE(mine.has_value()) << name;
                EXPECT_TRUE(*mine == plain.Read(name).value()) << name << " differs from the plain run's";
            }
        }
    }
}

TEST(SplitRun, RefusesWhenTheShareIsUnknown)
{
    struct Case {
        const char* split;
        const char* id;  // the array's environment; null: unset
        const char* min;
        const char* count;
        const char* max;
        std::string message;
    };
    // The third case is refused because 4 tasks cannot fill ids 0 to 6, which are seven ids. In
    // the fourth case, id 7 lies past the last id 3.
    const Case cases[] = {
        {"slurm", nullptr, nullptr, nullptr, nullptr,
         "sinobatch: --split slurm: SLURM_ARRAY_TASK_ID is not set (run as a task of a job array, "
         "sbatch --array)\n"},
        {"slurm", "2", "0", nullptr, "3", "sinobatch: --split slurm: SLURM_ARRAY_TASK_COUNT is not set"},
        {"slurm", "2", "0", "4", "6",
         "sinobatch: --split slurm: the array's 4 tasks are not the ids 0 to 6 without gaps"},
        {"slurm", "7", "0", "4", "3", "sinobatch: --split slurm: task 7 is not one of the 4 tasks from 0 on"},
        {"4/4", nullptr, nullptr, nullptr, nullptr,
         "sinobatch: --split 4/4: I must be at least 0 and below N, and N at least 1\n"},
        {"1/0", nullptr, nullptr, nullptr, nullptr,
         "sinobatch: --split 1/0: I must be at least 0 and below N, and N at least 1\n"},
        {"x", nullptr, nullptr, nullptr, nullptr,
         "sinobatch: --split takes I/N (task I of N, counted from 0) or slurm, not 'x'\n"},
        {"", nullptr, nullptr, nullptr, nullptr,
         "sinobatch: --split takes I/N (task I of N, counted from 0) or slurm, not ''\n"},
    };
    // One folder serves every case, because none may write anything. The empty Made check after
    // each case proves that.
    e2e::ScanDir dir;
    MakeScan(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "--split '" << c.split << "'");
        ArrayTaskEnv env(c.id, c.min, c.count, c.max);
        const e2e::RunResult r = dir.Run("sinobatch", {"--split", c.split});
        // Status 2 comes with the hint to run --help, which marks a refusal of the command line.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind at position 0 checks that stderr starts with the message. Messages ending in a
        // newline pin down the whole first line.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Run with --help for more information.\n"), std::string::npos);
        EXPECT_EQ(Made(dir), std::set<std::string>{});
    }
}

// The HDF5 parts of a split run, merged, read as the single run's file does;
// without one part the merge refuses and names that part's layers.
TEST(SplitRun, MergedPartsReadAsOneRunsFile)
{
    e2e::ScanDir plain;
    e2e::ScanDir split;
    MakeScan(plain);
    MakeScan(split);
    const e2e::RunResult whole = plain.Run("sinobatch", {"--format", "hdf5", "--quiet"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const int tasks = 3;  // 3, 3 and 2 of the 8 layers
    for (int i = 0; i < tasks; ++i) {
        const std::string task = std::to_string(i) + "/" + std::to_string(tasks);
        const e2e::RunResult r = split.Run("sinobatch", {"--format", "hdf5", "--quiet", "--split", task});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string part = split.File("sinograms." + std::to_string(i) + "-of-3.h5");
        const LayerShare share = ShareOfRange(0, kRows - 1, SplitTask{i, tasks});
        // Each part records its task, the whole range and its own share. Task 1, for example,
        // records first_layer 3 and last_layer 5.
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinobatch", "split_index"), i);
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinobatch", "split_count"), tasks);
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinobatch", "range_first"), 0);
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinobatch", "range_last"), kRows - 1);
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinobatch", "first_layer"), share.first);
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinobatch", "last_layer"), share.last());
    }
    // The tasks write only parts; the merged file is made by sinobatch merge alone.
    EXPECT_FALSE(split.Exists("sinograms.h5"));

    // Without the middle part: refused, the layers named, nothing written.
    const std::string kept = split.File("kept.h5");
    // Moving part 1 away hides layers 3 to 5. The error message is expected to name these layers.
    std::filesystem::rename(split.File("sinograms.1-of-3.h5"), kept);
    // With no --output, the merge would write sinograms.h5. It exits with status 1 and leaves
    // neither that file nor its .part file behind.
    e2e::RunResult r = split.Run("sinobatch", {"merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sinobatch merge: cannot merge the 3 parts in .: layers 3:5 missing: "
                     "sinograms.1-of-3.h5 (no such file)\n");
    EXPECT_FALSE(split.Exists("sinograms.h5"));
    EXPECT_FALSE(split.Exists(".sinograms.h5.part"));

    std::filesystem::rename(kept, split.File("sinograms.1-of-3.h5"));
    // With every part back in place, the merge writes to the name given by --output and prints
    // nothing.
    r = split.Run("sinobatch", {"merge", "--output", "all.h5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string one = plain.File("sinograms.h5");
    const std::string merged = split.File("all.h5");
    // The image data must match the single run's file in shape, type class, type size and every
    // float value.
    for (const char* dataset : {"/exchange/data"}) {
        const h5probe::DatasetShape a = h5probe::Describe(one, dataset);
        const h5probe::DatasetShape b = h5probe::Describe(merged, dataset);
        ASSERT_TRUE(b.found);
        EXPECT_EQ(b.dims, a.dims);
        EXPECT_EQ(b.type_class, a.type_class);
        EXPECT_EQ(b.type_size, a.type_size);
        const auto values = h5probe::ReadFloats(merged, dataset);
        ASSERT_TRUE(values.has_value());
        EXPECT_TRUE(*values == h5probe::ReadFloats(one, dataset).value()) << dataset;
    }
    // These per-layer and per-angle datasets are compared as doubles, value by value.
    for (const char* dataset : {"/exchange/theta", "/process/sinobatch/centre",
                                "/process/sinobatch/ta_mean", "/process/sinobatch/tasd"}) {
        const auto values = h5probe::ReadDoubles(merged, dataset);
        ASSERT_TRUE(values.has_value()) << dataset;
        EXPECT_TRUE(*values == h5probe::ReadDoubles(one, dataset).value()) << dataset;
    }
    EXPECT_EQ(h5probe::ReadInts(merged, "/process/sinobatch/layer"),
              h5probe::ReadInts(one, "/process/sinobatch/layer"));
    // The merged file's attributes must be the single run's, which covers the whole layer range
    // and the complete flag.
    for (const char* name : {"width", "shots", "first_layer", "last_layer", "baseline_removed",
                             "complete"}) {
        EXPECT_EQ(h5probe::IntAttribute(merged, "/process/sinobatch", name),
                  h5probe::IntAttribute(one, "/process/sinobatch", name))
            << name;
    }
    for (const char* name : {"version", "edition", "head", "dark", "values"}) {
        EXPECT_EQ(h5probe::StringAttribute(merged, "/process/sinobatch", name),
                  h5probe::StringAttribute(one, "/process/sinobatch", name))
            << name;
    }
    // The split-only attributes are dropped, so the merged file cannot be told apart from one made
    // by a plain run.
    for (const char* name : {"split_index", "split_count", "range_first", "range_last"}) {
        EXPECT_FALSE(h5probe::HasAttribute(merged, "/process/sinobatch", name)) << name;
    }
    EXPECT_EQ(h5probe::StringAttribute(merged, "/exchange/data", "axes"), "y:theta:x");
}

TEST(SplitRun, OutputNameIsTheMergesOwn)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    // --output together with --split is refused with status 2 before anything is written, because
    // each part's name is fixed.
    const e2e::RunResult r =
        dir.Run("sinobatch", {"--format", "hdf5", "--split", "0/2", "--output", "x.h5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("sinobatch: --split writes its part of the HDF5 file as "
                          "sinograms.I-of-N.h5; --output applies to sinobatch merge\n",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(Made(dir), std::set<std::string>{});
}

}  // namespace
