// The sinoview commands. Each registers its subcommand and options on the
// program's CLI11 app and returns the function that runs it once parsed; a
// new command is one more file and one more line in main.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

#include "safety/temporary_files.h"

struct ViewCommand {
    CLI::App* command;
    std::function<int()> run;  // the exit status
};

// `temporaries` records what a command has written under temporary names,
// so that a stop removes it (stop_cleanup.h).
ViewCommand AddSinogramCommand(CLI::App& app, TemporaryFiles& temporaries);
ViewCommand AddSliceCommand(CLI::App& app, TemporaryFiles& temporaries);
ViewCommand AddCentresCommand(CLI::App& app, TemporaryFiles& temporaries);
ViewCommand AddCentreCommand(CLI::App& app);
ViewCommand AddVolumeCommand(CLI::App& app, TemporaryFiles& temporaries);
