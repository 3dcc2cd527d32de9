#include "cli/help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

namespace {

// Columns of a line of UTF-8: its bytes less the continuation bytes.
size_t Columns(const std::string& line, size_t from, size_t to)
{
    size_t columns = 0;
    for (size_t i = from; i < to; ++i) {
        columns += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// Where the words of a continued line begin. On a line of an option or a
// command (indented by a few spaces): after its first gap of two spaces or
// more, where its description begins, else at the descriptions' `column`
// (CLI11 leaves a single space after a name that nearly fills it). On
// other lines: at the line's own indent (a description's column on the
// lines after its first).
size_t HangOf(const std::string& line, size_t column)
{
    constexpr size_t kItemIndent = 8;  // CLI11 indents options and commands by 2
    const size_t lead = line.find_first_not_of(' ');
    if (lead == std::string::npos) {
        return line.size();
    }
    if (lead == 0 || lead >= kItemIndent) {
        return lead;
    }
    const size_t gap = line.find("  ", lead);
    if (gap != std::string::npos) {
        const size_t words = line.find_first_not_of(' ', gap);
        if (words != std::string::npos) {
            return words;
        }
    }
    return std::max(column, lead);
}

void WrapLine(const std::string& line, size_t width, size_t column, std::string& out)
{
    if (Columns(line, 0, line.size()) <= width) {
        out += line;
        return;
    }
    // A hang past half the width leaves too little room: the line's indent then.
    size_t hang = HangOf(line, column);
    if (hang > width / 2) {
        hang = std::min<size_t>(line.find_first_not_of(' '), width / 2);
    }
    const std::string indent(hang, ' ');
    size_t columns = 0;  // of the line being filled
    size_t at = 0;
    bool first = true;
    while (at < line.size()) {
        const size_t word = line.find_first_not_of(' ', at);
        if (word == std::string::npos) {
            out.append(line, at, std::string::npos);  // trailing spaces, as they were
            return;
        }
        size_t end = line.find(' ', word);
        end = end == std::string::npos ? line.size() : end;
        const size_t gap = Columns(line, at, word);
        const size_t length = Columns(line, word, end);
        const bool empty = first ? word <= hang : columns == hang;
        if (!empty && columns + gap + length > width) {
            out += '\n';
            out += indent;
            columns = hang;
            first = false;
        } else {
            out.append(line, at, word - at);
            columns += gap;
        }
        out.append(line, word, end - word);
        columns += length;
        at = end;
    }
}

class WrappedHelp : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override
    {
        std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        // A command's help inside another's is wrapped with the whole.
        return mode == CLI::AppFormatMode::Sub ? text
                                               : WrapHelp(text, HelpColumns(), get_column_width());
    }
};

}  // namespace

std::string WrapHelp(const std::string& text, size_t width, size_t column)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool newline = end != std::string::npos;
        end = newline ? end : text.size();
        WrapLine(text.substr(at, end - at), width, column, out);
        if (newline) {
            out += '\n';
        }
        at = end + 1;
    }
    return out;
}

size_t HelpColumns()
{
    winsize size{};
    if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        return size.ws_col;
    }
    return kHelpColumns;
}

void UseWrappedHelp(CLI::App& app)
{
    app.formatter(std::make_shared<WrappedHelp>());
}
