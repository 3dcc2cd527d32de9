/*
 * Registers the stripe-removal options on a CLI11 app and binds each one to a field of the
 * caller's RingOptions, so parsing writes straight into that record. CLI11 binds by reference, so
 * the record must outlive parsing. --rings sets o.enabled, and every other option is tied to it
 * through needs(), so CLI11 refuses any of them given without --rings.
 */
#include "cli/ring_command_line.h"

void AddRingOptions(CLI::App& app, RingOptions& o)
{
    // The returned option pointer is kept so that each expert option below can name --rings in
    // needs().
    CLI::Option* rings = app.add_flag(
        "--rings", o.enabled,
        "remove stripes from each sinogram before it is used (dead columns, then large "
        "stripes, then small and partial ones), against rings in the slice; the --rings-* "
        "options tune it");
    app.add_option("--rings-small", o.small_window,
                   "columns (odd) of the median across sorted columns that removes small and "
                   "partial stripes (default: the width / 100, at least 5): wider removes "
                   "wider stripes but smooths more of the object's own detail across the row")
        ->needs(rings);
    app.add_option("--rings-large", o.large_window,
                   "columns (odd) of the neighbourhood that large and dead stripes are judged "
                   "against (default: the width / 32, at least 15): wider finds wider stripes "
                   "but follows the object's profile less closely, so that more of it is "
                   "taken for stripes")
        ->needs(rings);
    // capture_default_str makes --help show the value o.threshold holds when this function runs,
    // so whatever the caller set beforehand is shown as the default. The window options show no
    // default because their defaults depend on the width.
    app.add_option("--rings-threshold", o.threshold,
                   "how far a column must stand out from ordinary columns to count as a large "
                   "or dead stripe, in multiples of half their spread: greater finds fewer "
                   "stripes and mistakes less of the object for one")
        ->capture_default_str()
        ->needs(rings);
    // The leading "!" makes CLI11 store false in the bound bool when the flag is given. Passing
    // --rings-no-dead sets o.dead to false; without the flag the field keeps the value it already
    // had.
    app.add_flag("!--rings-no-dead", o.dead,
                 "keep dead, unresponsive and fluctuating columns (not filled from their "
                 "neighbours): for scans where fine detail lies along single columns")
        ->needs(rings);
    app.add_flag("!--rings-no-large", o.large,
                 "do not look for large stripes: the sorting stage alone leaves a trace of them")
        ->needs(rings);
    // Turning off the sorting stage only stops the median across sorted columns. The dead and
    // large stripe stages stay under their own flags.
    app.add_flag("!--rings-no-sorting", o.sorting,
                 "no median across sorted columns: only dead and large stripes are removed, "
                 "every other column is left untouched")
        ->needs(rings);
}
