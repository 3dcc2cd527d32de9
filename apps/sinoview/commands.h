// The sinoview commands. Each registers its subcommand and options on the
// program's CLI11 app and returns the function that runs it once parsed; a
// new command is one more file and one more line in main.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

struct ViewCommand {
    CLI::App* command;
    std::function<int()> run;  // the exit status
};

ViewCommand AddSinogramCommand(CLI::App& app);
ViewCommand AddSliceCommand(CLI::App& app);
ViewCommand AddCentresCommand(CLI::App& app);
ViewCommand AddCentreCommand(CLI::App& app);
