// sinobatch: the sinograms of a range of detector rows of the scan in the
// current directory, in one pass over the images per block of layers.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "apps/sinobatch/batch_command_line.h"
#include "cli/help_format.h"
#include "cli/unknown_option.h"
#include "engine/layer_batch.h"
#include "engine/run_directory.h"
#include "safety/memory_shortage.h"
#include "sinograms/sinogram_output.h"
#include "sinograms/split_merge.h"

namespace {

// The program, within main's net for a refused allocation.
int Main(int argc, char** argv)
{
    CLI::App app{
        "Makes the sinogram s%04d.sin and the summary s%04d.tmp of every layer of a range, "
        "as the per-layer program of the edition does for one layer, reading each image file "
        "once per block of layers. Run it in the scan directory, or name it with --scan.",
        "sinobatch"};
    UseWrappedHelp(app);
    app.set_version_flag("--version", kBatchVersion);
    app.footer("See also man sinobatch, and docs/sinobatch.md, formats.md and cluster.md of "
               "sinotools for the memory plan, the formats and the cluster script.");
    BatchCommandLine c;
    AddBatchOptions(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's own codes for bad options differ per kind of mistake;
        // every one of them is status 2 here.
        const int code = ExitNamingNearest(app, e, "sinobatch");
        return code == 0 ? kBatchDone : kBatchBadOptions;
    }
    if (c.merge->parsed()) {
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0 && option->get_name() != "--help") {
                return Refuse("merge takes no options of a run, such as " + option->get_name());
            }
        }
        return RunMerge(c.merging);
    }
    int status = SettleBatchOptions(app, c, argc, argv);
    if (status != kBatchDone ||
        (app.count("--scan") > 0 && (status = EnterScan("sinobatch", c.scan)) != kBatchDone) ||
        (status = MakeRunDirectory("sinobatch", c.options)) != kBatchDone) {
        return status;
    }
    return RunLayerBatch(c.options, MakeSinogramOutput(c.sinograms, c.options));
}

}  // namespace

int main(int argc, char** argv)
{
    // Sizes come from files (a scan's header, a long range): an allocation
    // the system refuses ends the run with the size it could not have.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc& failure) {
        std::fprintf(stderr,
                     "sinobatch: %s; free memory, or give a smaller --memory or fewer --layers\n",
                     ShortageText(failure).c_str());
        return kBatchFailed;
    }
}
