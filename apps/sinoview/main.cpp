// sinoview: pictures of a sinogram, a reconstructed slice, and trial slices
// over a range of rotation centres, and the planes of a reconstructed volume.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "apps/sinoview/commands.h"
#include "cli/help_format.h"
#include "safety/memory_shortage.h"
#include "safety/stop_cleanup.h"
#include "cli/unknown_option.h"
#include "core/sinotools_version.h"
#include "apps/sinoview/view_input.h"

namespace {

int Main(int argc, char** argv, TemporaryFiles& temporaries)
{
    CLI::App app{"Turns a sinogram file s%04d.sin into pictures: the sinogram itself, a "
                 "reconstructed slice, and trial slices to judge the rotation centre; and a "
                 "reconstructed volume into its three orthogonal planes. Width and "
                 "shots come from s%04d.tmp, else sino.tmp of the same layer, else --width. "
                 "Exit status: 0 done, 1 a file could not be read or written, 2 bad options.",
                 "sinoview"};
    UseWrappedHelp(app);
    app.set_version_flag("--version", "sinoview " SINOTOOLS_VERSION);
    app.footer("See also man sinoview, and docs/sinoview.md and centre.md of sinotools for how "
               "the pictures and the centre estimates are made.");
    app.require_subcommand(1);
    const std::vector<ViewCommand> commands = {
        AddSinogramCommand(app, temporaries), AddSliceCommand(app, temporaries),
        AddCentresCommand(app, temporaries), AddCentreCommand(app),
        AddVolumeCommand(app, temporaries)};
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a misspelt command only as a missing one; name it.
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            return Fail(kViewBadOptions, std::string("unknown command '") + argv[1] +
                                             "'; the commands are sinogram, slice, centres "
                                             "(or centers), centre (or center) and volume");
        }
        // CLI11's codes differ per kind of mistake; every one is status 2 here.
        return ExitNamingNearest(app, e, "sinoview") == 0 ? kViewDone : kViewBadOptions;
    }
    for (const ViewCommand& c : commands) {
        if (c.command->parsed()) {
            return c.run();
        }
    }
    return kViewBadOptions;
}

}  // namespace

int main(int argc, char** argv)
{
    TemporaryFiles temporaries;
    // Before any thread: a stop removes the temporaries of the run.
    StopCleanup stop(temporaries, "sinoview");
    try {
        return Main(argc, argv, temporaries);
    } catch (const std::bad_alloc& failure) {
        // Sizes come from files: what the system refused, and how to need less.
        temporaries.RemoveAll();
        return Fail(kViewFailed, ShortageText(failure) +
                                     "; free memory, or read a smaller file or give a smaller "
                                     "--size");
    }
}
