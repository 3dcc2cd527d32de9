// sinorecon: the reconstructed volume of the scan in the current directory.
// The batch engine makes each layer's sinogram in memory, as sinobatch
// does, and hands it to a reconstruction instead of a file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "apps/sinorecon/recon_command_line.h"
#include "cli/help_format.h"
#include "cli/unknown_option.h"
#include "safety/memory_shortage.h"
#include "volumes/recon_merge.h"
#include "volumes/recon_run.h"

namespace {

// Parses sinorecon's command line, then either runs the merge subcommand or settles the request
// and runs the reconstruction.
int Main(int argc, char** argv)
{
    CLI::App app{"Reconstructs the slices of a range of layers of the scan in the current "
                 "directory, or in the one --scan names: each layer's sinogram is made in "
                 "memory, as sinobatch makes it, and reconstructed at its rotation centre; no "
                 "sinogram file is written.",
                 "sinorecon"};
    UseWrappedHelp(app);
    app.set_version_flag("--version", kReconVersion);
    app.footer("See also man sinorecon, and docs/sinorecon.md of sinotools for the centre "
               "line, the outputs and the memory plan.");
    ReconCommandLine c;
    AddReconOptions(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A zero code from ExitNamingNearest ends the run as done; every other parse failure
        // becomes kBatchBadOptions.
        const int code = ExitNamingNearest(app, e, "sinorecon");
        return code == 0 ? kBatchDone : kBatchBadOptions;
    }
    if (c.merge->parsed()) {
        // app.get_options() lists only the top-level options, so the merge's own --output and
        // --sync are not caught here; --help is excepted.
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0 && option->get_name() != "--help") {
                return Refuse("merge takes no options of a run, such as " + option->get_name());
            }
        }
        return RunReconMerge(c.merging);
    }
    // SettleRequest prints its own refusal; its status is passed on unchanged.
    if (const int status = SettleRequest(app, c, argc, argv); status != kBatchDone) {
        return status;
    }
    return RunReconRequest(c.request);
}

}  // namespace

int main(int argc, char** argv)
{
    // A std::bad_alloc thrown anywhere in Main is reported with ShortageText and ends with
    // kBatchFailed instead of an abort.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc& failure) {
        std::fprintf(stderr,
                     "sinorecon: %s; free memory, or give a smaller --memory or fewer --layers\n",
                     ShortageText(failure).c_str());
        return kBatchFailed;
    }
}
