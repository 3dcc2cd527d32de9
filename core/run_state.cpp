/*
 * Sets up the run record with its defaults and builds image file names from the head and an image
 * number.
 */
#include "core/run_state.h"

#include <cstring>

void InitRunState(RunState& run, EditionId id)
{
    std::memset(&run, 0, sizeof run);
    run.edition = &GetEdition(id);
    std::snprintf(run.head, sizeof run.head, "%s", "q");
    std::snprintf(run.dark, sizeof run.dark, "%s", "dark.img");
    std::snprintf(run.summary_name, sizeof run.summary_name, "%s", "sino.tmp");
    run.console_out = stdout;
    run.console_err = stderr;
    run.show_progress = true;
}

void BuildImageName(const RunState& run, int number, char* name, int room)
{
    // With head "q" and number 7 this gives q007.img, or q0007.img when the catalog has wide
    // names.
    std::snprintf(name, static_cast<size_t>(room),
                  run.catalog.wide_names ? "%s%04d.img" : "%s%03d.img", run.head, number);
}
