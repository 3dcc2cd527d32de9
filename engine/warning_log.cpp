/*
 * Picks warning lines out of what a layer run printed. A line scanner feeds two callers: a counter
 * of black-row warnings, and a copier that puts every warning line into the log. PrintBlackRows
 * then reports the counts per layer on standard output.
 */
#include "engine/warning_log.h"

#include <cstring>

namespace {

// The start of every black-row warning a layer run prints.
constexpr const char* kBlackWarning = "Warning \t";

// Calls visit(start, end) for every line of `text` that begins with `prefix`.
template <typename Visit>
void ForEachLineStarting(const std::string& text, const char* prefix, Visit visit)
{
    // Each line runs from `start` to just past its newline, or to the end of the text for a last
    // line without one. A remainder shorter than the prefix never compares equal.
    const size_t length = std::strlen(prefix);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, length, prefix) == 0) {
            visit(start, end);
        }
        start = end;
    }
}

}  // namespace

int CountBlackRows(const std::string& text)
{
    int count = 0;
    ForEachLineStarting(text, kBlackWarning, [&](size_t, size_t) { ++count; });
    return count;
}

void LogWarnings(FILE* log, int layer, const std::string& text)
{
    // Every line starting with "Warning" is copied with its newline, the black-row ones included.
    ForEachLineStarting(text, "Warning", [&](size_t start, size_t end) {
        std::fprintf(log, "s%04d: ", layer);
        std::fwrite(text.data() + start, 1, end - start, log);
    });
}

void PrintBlackRows(const std::vector<std::pair<int, int>>& black, const std::string& log_name)
{
    for (const auto& [layer, rows] : black) {
        // `rows == 1` picks the singular: (12, 1) prints "s0012: 1 black row".
        std::printf("s%04d: %d black row%s (warnings in %s)\n", layer, rows, rows == 1 ? "" : "s",
                    log_name.c_str());
    }
    std::fflush(stdout);
}
