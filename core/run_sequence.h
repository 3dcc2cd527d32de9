// One run of a program: the command line, the fixed order of the steps, and
// the exit status.
#pragma once

#include "core/edition.h"
#include "core/run_state.h"

// The whole run of program `id`; returns the exit status (255 shows a status
// of -1 from the walk's read failures, which end the process themselves).
int RunProgram(EditionId id, int argc, char** argv);

// The C library's atoi rules: leading white space, a sign, digits up to the
// first other character; 0 without digits.
int ConvertArgument(const char* text);
