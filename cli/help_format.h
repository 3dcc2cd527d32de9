// The --help of every program whose command line CLI11 parses, wrapped to
// the terminal's width: CLI11 writes each description as one line, however
// long. Output that is no terminal (a pipe, a file, the manual pages made
// from it) gets 80 columns.
#pragma once

#include <cstddef>
#include <string>

namespace CLI {
class App;
}

inline constexpr size_t kHelpColumns = 80;  // when standard output is no terminal

// `text` with every line longer than `width` columns broken at spaces; the
// lines it continues on are indented to where its words began (an option's
// or a command's description, which begins at `column` or after the gap
// that follows its name; the line's own indent otherwise). Every word
// stays, in its order; shorter lines are kept as they are. A word longer
// than the room left keeps a line to itself.
std::string WrapHelp(const std::string& text, size_t width, size_t column);

// The width --help is wrapped to: the terminal's on standard output, else
// kHelpColumns.
size_t HelpColumns();

// Gives `app`, and the commands added to it afterwards, the wrapped --help.
void UseWrappedHelp(CLI::App& app);
