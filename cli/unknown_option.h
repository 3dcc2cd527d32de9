// CLI11 refuses an option it does not know with "The following argument was
// not expected: --layer"; the programs add the option they know that is
// nearest to it.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

// app.exit(e), with a line "PROGRAM: unknown option --layer; did you mean
// --layers?" after CLI11's first line for each unknown option of the
// refusing command (the program or its subcommand) that is near one of its
// own. CLI11's code.
int ExitNamingNearest(CLI::App& app, const CLI::ParseError& e, const std::string& program);
