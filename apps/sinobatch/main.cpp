// sinobatch: the sinograms of a range of detector rows of the scan in the
// current directory, in one pass over the images per block of layers.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "layer_batch.h"

namespace {

// CLI11's own codes for bad options differ per kind of mistake; every one of
// them is status 2 here.
int Refuse(const std::string& message)
{
    std::fprintf(stderr, "sinobatch: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kBatchBadOptions;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{
        "Makes the sinogram s%04d.sin and the summary s%04d.tmp of every layer of a range, "
        "as the per-layer program of the edition does for one layer, reading each image file "
        "once per block of layers. Run it in the scan directory.",
        "sinobatch"};
    app.set_version_flag("--version", "sinobatch 1.0.0");

    BatchOptions options;
    std::string layers;
    std::string edition = "block";
    std::string memory;
    app.add_option("--layers", layers,
                   "FIRST:LAST, inclusive, or one layer N (default: every row of the dark image)");
    const std::map<std::string, EditionId> editions = {
        {"block", EditionId::kBlock}, {"large", EditionId::kLarge}, {"stream", EditionId::kStream}};
    app.add_option("--edition", edition, "block, large or stream: whose outputs to make")
        ->check(CLI::IsMember({"block", "large", "stream"}))
        ->capture_default_str();
    CLI::Option* blackarea =
        app.add_option("--blackarea", options.blackarea, "leading rows written as zeros (stream)");
    CLI::Option* head = app.add_option("--head", options.head, "image name prefix (block, large)")
                            ->capture_default_str();
    CLI::Option* dark = app.add_option("--dark", options.dark, "dark image name (block, large)")
                            ->capture_default_str();
    app.add_option("--jobs", options.jobs, "threads (default: every core the process may use)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--memory", memory,
                   "bound on the process's peak resident memory: bytes, or with K, M, G, T "
                   "(default: a quarter of physical memory)");
    app.add_option("--log", options.log_name, "file of every warning, by layer")
        ->capture_default_str();
    app.add_flag("--quiet", options.quiet, "errors and warnings only");
    app.add_flag("!--no-read-ahead", options.read_ahead,
                 "read each block only once the one before is computed (to measure the gain)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kBatchDone : kBatchBadOptions;
    }

    options.edition = editions.at(edition);
    const bool stream = options.edition == EditionId::kStream;
    if (!stream && blackarea->count() > 0) {
        return Refuse("--blackarea applies to --edition stream only");
    }
    if (stream && (head->count() > 0 || dark->count() > 0)) {
        return Refuse("--edition stream reads q*.img and dark.img: --head and --dark do not apply");
    }
    if (!layers.empty() || app.count("--layers") > 0) {
        options.all_layers = false;
        if (!ParseLayerRange(layers, options.first_layer, options.last_layer)) {
            return Refuse("--layers takes FIRST:LAST with 0 <= FIRST <= LAST, or one layer N, not '" +
                          layers + "'");
        }
    }
    if (!memory.empty() || app.count("--memory") > 0) {
        if (!ParseByteSize(memory, options.memory)) {
            return Refuse("--memory takes a size such as 512M, 2G or 1000000, not '" + memory + "'");
        }
    }
    if (options.log_name.empty()) {
        return Refuse("--log takes a file name");
    }
    return RunLayerBatch(options);
}
