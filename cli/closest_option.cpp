#include "cli/closest_option.h"

#include <algorithm>
#include <limits>

namespace {

// Edits from a to b, a swap of two neighbours counting one.
size_t EditDistance(const std::string& a, const std::string& b)
{
    const size_t m = a.size();
    const size_t n = b.size();
    std::vector<std::vector<size_t>> d(m + 1, std::vector<size_t>(n + 1, 0));
    for (size_t i = 0; i <= m; ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= n; ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= m; ++i) {
        for (size_t j = 1; j <= n; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[m][n];
}

// Edits an option of this many letters (dashes aside) may be off by: one
// for a short name, two for a longer one, and always fewer than half of it.
bool Near(size_t edits, const std::string& option)
{
    const size_t letters = option.size() - std::min(option.find_first_not_of('-'), option.size());
    const size_t most = letters > 4 ? 2 : 1;
    return edits <= most && 2 * edits < letters;
}

}  // namespace

std::string ClosestOption(const std::string& given, const std::vector<std::string>& known)
{
    std::string best;
    size_t best_edits = std::numeric_limits<size_t>::max();
    for (const std::string& option : known) {
        const size_t edits = EditDistance(given, option);
        if (edits > 0 && edits < best_edits && Near(edits, option)) {
            best = option;
            best_edits = edits;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& given, const std::vector<std::string>& known)
{
    const std::string nearest = ClosestOption(given, known);
    return nearest.empty() ? "" : "unknown option " + given + "; did you mean " + nearest + "?";
}
