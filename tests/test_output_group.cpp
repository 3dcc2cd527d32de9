// Outputs replaced together (output_group.h) and the inputs they are
// checked against (run_inputs.h): every member in place or none, the
// earlier files kept whole on any failure, their permission bits carried
// over, and inputs known by what a path leads to, not by its spelling.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "safety/output_group.h"
#include "safety/run_inputs.h"
#include "safety/temporary_files.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::set<std::string> Names(const e2e::ScanDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(OutputGroup, PutsEveryMemberInPlaceKeepingTheEarlierPermissions)
{
    e2e::ScanDir dir;
    dir.WriteText("a.sin", "earlier a");
    ::chmod(dir.File("a.sin").c_str(), 0640);
    TemporaryFiles temporaries;
    OutputGroup group(temporaries, false);
    const std::string a = group.Add(dir.File("a.sin"), dir.File("a.sin.part"));
    const std::string b = group.Add(dir.File("b.tmp"));
    EXPECT_EQ(a, dir.File("a.sin.part"));
    EXPECT_EQ(b, dir.File(".b.tmp.part"));
    // Written as a writer creates it: 0666 under the umask.
    const mode_t mask = umask(022);
    umask(mask);
    std::FILE* f = std::fopen(a.c_str(), "w");
    std::fputs("new a", f);
    std::fclose(f);
    f = std::fopen(b.c_str(), "w");
    std::fputs("new b", f);
    std::fclose(f);
    // Before the commit, nothing under a final name has changed.
    EXPECT_EQ(dir.ReadText("a.sin"), "earlier a");
    EXPECT_FALSE(dir.Exists("b.tmp"));
    std::string error;
    ASSERT_TRUE(group.Commit(error)) << error;
    EXPECT_EQ(dir.ReadText("a.sin"), "new a");
    EXPECT_EQ(dir.ReadText("b.tmp"), "new b");
    EXPECT_EQ(ModeOf(dir.File("a.sin")), 0640u);
    EXPECT_EQ(ModeOf(dir.File("b.tmp")), 0666u & ~mask);
    EXPECT_EQ(Names(dir), (std::set<std::string>{"a.sin", "b.tmp"}));
}

// The second member's final name is a directory: the first, already in
// place when the second fails, is put back; every earlier file is as it was
// and no temporary or kept copy is left.
TEST(OutputGroup, FailurePartWayPutsEveryEarlierFileBack)
{
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "with sync" : "without sync");
        e2e::ScanDir dir;
        dir.WriteText("s0001.sin", "earlier sinogram");
        fs::create_directory(dir.File("s0001.tmp"));
        dir.WriteText("new.txt", "nothing before");
        dir.Remove("new.txt");
        TemporaryFiles temporaries;
        OutputGroup group(temporaries, sync);
        for (const char* name : {"new.txt", "s0001.sin", "s0001.tmp"}) {
            const std::string part = group.Add(dir.File(name), dir.File(std::string(name) + ".part"));
            std::FILE* f = std::fopen(part.c_str(), "w");
            std::fputs("new", f);
            std::fclose(f);
        }
        std::string error;
        EXPECT_FALSE(group.Commit(error));
        EXPECT_EQ(error, "cannot replace " + dir.File("s0001.tmp") +
                             ": it is a directory; remove it or choose another name");
        EXPECT_EQ(dir.ReadText("s0001.sin"), "earlier sinogram");
        EXPECT_FALSE(dir.Exists("new.txt"));
        EXPECT_TRUE(fs::is_directory(dir.File("s0001.tmp")));
        EXPECT_EQ(Names(dir), (std::set<std::string>{"s0001.sin", "s0001.tmp"}));
    }
}

// A rename that fails once the earlier files are kept (the second
// member's temporary turned into a directory under the group's feet): the
// member placed before it is put back, and the kept copies are gone.
TEST(OutputGroup, RenameThatFailsPutsThePlacedMembersBack)
{
    e2e::ScanDir dir;
    dir.WriteText("first", "earlier first");
    dir.WriteText("second", "earlier second");
    TemporaryFiles temporaries;
    OutputGroup group(temporaries, false);
    const std::string first = group.Add(dir.File("first"));
    const std::string second = group.Add(dir.File("second"));
    dir.WriteText(".first.part", "new first");
    fs::create_directory(second);
    std::string error;
    EXPECT_FALSE(group.Commit(error));
    EXPECT_EQ(error.rfind("cannot rename " + second + " to " + dir.File("second") + ": ", 0), 0u)
        << error;
    EXPECT_NE(error.find("; the earlier files are kept"), std::string::npos) << error;
    EXPECT_EQ(dir.ReadText("first"), "earlier first");
    EXPECT_EQ(dir.ReadText("second"), "earlier second");
    // The directory under the temporary's name is not the group's: it stays.
    EXPECT_EQ(Names(dir), (std::set<std::string>{".second.part", "first", "second"}));
}

TEST(OutputGroup, AbandonAndTheDestructorRemoveTheTemporaries)
{
    e2e::ScanDir dir;
    dir.WriteText("x.png", "earlier");
    TemporaryFiles temporaries;
    {
        OutputGroup group(temporaries, false);
        const std::string part = group.Add(dir.File("x.png"));
        dir.WriteText(".x.png.part", "half");
        EXPECT_TRUE(dir.Exists(".x.png.part"));
        group.Abandon();
        EXPECT_FALSE(dir.Exists(".x.png.part"));
        group.Add(dir.File("x.png"));
        dir.WriteText(".x.png.part", "half again");
    }
    EXPECT_EQ(Names(dir), (std::set<std::string>{"x.png"}));
    EXPECT_EQ(dir.ReadText("x.png"), "earlier");
    // The record of the run is empty again: a stop has nothing left to remove.
    dir.WriteText(".x.png.part", "someone else's");
    temporaries.RemoveAll();
    EXPECT_TRUE(dir.Exists(".x.png.part"));
}

// A file left under the temporary name (a link to a file the run reads,
// say) is removed before the writer makes its own: nothing is written
// through it.
TEST(OutputGroup, TemporaryNameIsMadeAfresh)
{
    e2e::ScanDir dir;
    dir.WriteText("precious", "keep me");
    ASSERT_EQ(::symlink("precious", dir.File("out.part").c_str()), 0);
    TemporaryFiles temporaries;
    OutputGroup group(temporaries, false);
    const std::string part = group.Add(dir.File("out"), dir.File("out.part"));
    std::FILE* f = std::fopen(part.c_str(), "w");
    std::fputs("new", f);
    std::fclose(f);
    std::string error;
    ASSERT_TRUE(group.Commit(error)) << error;
    EXPECT_EQ(dir.ReadText("precious"), "keep me");
    EXPECT_EQ(dir.ReadText("out"), "new");
}

// A directory member replaces the earlier directory whole: what the earlier
// one held and the new one does not is gone; on a failure the earlier one
// stays whole.
TEST(OutputGroup, DirectoryIsReplacedWholeOrNotAtAll)
{
    e2e::ScanDir dir;
    fs::create_directory(dir.File("trials"));
    dir.WriteText("trials/old.tif", "old trial");
    ::chmod(dir.File("trials").c_str(), 0750);
    TemporaryFiles temporaries;
    {
        OutputGroup group(temporaries, false);
        std::string part;
        std::string error;
        ASSERT_TRUE(group.AddDirectory(dir.File("trials/"), part, error)) << error;
        EXPECT_EQ(part, dir.File(".trials.part"));
        dir.WriteText(".trials.part/new.tif", "new trial");
        // A second member that cannot go in place: the directory stays as it was.
        fs::create_directory(dir.File("blocked"));
        dir.WriteText(".blocked.part", "x");
        group.Add(dir.File("blocked"));
        dir.WriteText(".blocked.part", "x");
        EXPECT_FALSE(group.Commit(error));
        EXPECT_EQ(dir.ReadText("trials/old.tif"), "old trial");
        EXPECT_FALSE(dir.Exists("trials/new.tif"));
        EXPECT_FALSE(dir.Exists(".trials.part"));
        EXPECT_FALSE(dir.Exists(".trials.part.earlier"));
    }
    OutputGroup group(temporaries, true);
    std::string part;
    std::string error;
    ASSERT_TRUE(group.AddDirectory(dir.File("trials"), part, error)) << error;
    dir.WriteText(".trials.part/new.tif", "new trial");
    ASSERT_TRUE(group.Commit(error)) << error;
    EXPECT_EQ(dir.ReadText("trials/new.tif"), "new trial");
    EXPECT_FALSE(dir.Exists("trials/old.tif"));
    EXPECT_EQ(ModeOf(dir.File("trials")), 0750u);
    EXPECT_EQ(Names(dir), (std::set<std::string>{"blocked", "trials"}));
}

TEST(OutputGroup, HiddenPartNameLivesBesideTheFinalName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"sinograms.h5", ".sinograms.h5.part"},
        {"out/volume.h5", "out/.volume.h5.part"},
        {"/data/run 7/v.h5", "/data/run 7/.v.h5.part"},
        {"trials/", ".trials.part"},
    };
    for (const auto& [path, part] : cases) {
        EXPECT_EQ(HiddenPartName(path), part);
    }
    EXPECT_EQ(EarlierName("s0001.sin.part"), "s0001.sin.part.earlier");
}

// An input is found whatever path leads to it; a missing input by its name.
TEST(RunInputs, KnowsAFileByWhatThePathLeadsTo)
{
    e2e::ScanDir dir;
    dir.WriteText("dark.img", "dark");
    fs::create_directory(dir.File("sub"));
    ASSERT_EQ(::link(dir.File("dark.img").c_str(), dir.File("hard.img").c_str()), 0);
    ASSERT_EQ(::symlink("dark.img", dir.File("soft.img").c_str()), 0);
    RunInputs inputs;
    inputs.Add(dir.File("dark.img"), "the dark image dark.img");
    inputs.Add(dir.File("q026.img"), "image q026.img of the scan");  // not there
    for (const std::string& path :
         {dir.File("dark.img"), dir.File("hard.img"), dir.File("soft.img"),
          dir.File("sub/../dark.img"), dir.File("./dark.img")}) {
        const std::string* role = inputs.Find(path);
        ASSERT_NE(role, nullptr) << path;
        EXPECT_EQ(*role, "the dark image dark.img") << path;
    }
    const std::string* missing = inputs.Find(dir.File("sub/../q026.img"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(*missing, "image q026.img of the scan");
    EXPECT_EQ(inputs.Find(dir.File("s0001.sin")), nullptr);
    dir.WriteText("other.img", "dark");  // same bytes, another file
    EXPECT_EQ(inputs.Find(dir.File("other.img")), nullptr);

    std::string error;
    EXPECT_TRUE(inputs.CheckOutput(dir.File("s0001.sin"), "the sinogram", error));
    EXPECT_FALSE(inputs.CheckOutput(dir.File("soft.img"), "--log", error));
    EXPECT_EQ(error, "--log " + dir.File("soft.img") +
                         " is the dark image dark.img, which this run reads: no output may "
                         "replace a file the run reads; choose another name");
    // A temporary name of an output is as dangerous as its final name.
    EXPECT_FALSE(CheckOutputs({{dir.File("x"), dir.File("hard.img"), "--output"}}, inputs, error));
    EXPECT_EQ(error.rfind("the temporary file " + dir.File("hard.img") + " is the dark image", 0),
              0u)
        << error;
    // Two outputs that are one file, by two spellings.
    EXPECT_FALSE(CheckOutputs({{dir.File("x.png"), "", "-o"}, {dir.File("sub/../x.png"), "", "--tiff"}},
                              inputs, error));
    EXPECT_EQ(error, "--tiff " + dir.File("sub/../x.png") + " is also -o " + dir.File("x.png") +
                         ": two outputs of one run cannot be one file; choose another name");
    EXPECT_TRUE(CheckOutputs({{dir.File("x.png"), "", "-o"}, {dir.File("x.tif"), "", "--tiff"}},
                             inputs, error))
        << error;
}

}  // namespace
