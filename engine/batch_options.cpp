/*
 * Parses the option values that belong to the batch: layer numbers, ranges, strides and byte
 * sizes. It also supplies the machine's defaults for --jobs and --memory. Each parser returns
 * false on malformed text, and it may already have stored some of its outputs when it does
 * (ParseLayerRange sets first before it tests last).
 */
#include "engine/batch_options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <thread>

#include "engine/memory_limit.h"

bool ParseLayerNumber(const std::string& text, int& layer)
{
    // At most 9 digits keeps the value below 10^9, inside int, so std::stoi cannot throw; an empty
    // text, a sign or a space is refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    layer = std::stoi(text);
    return true;
}

bool ParseLayerRange(const std::string& text, int& first, int& last)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (!ParseLayerNumber(text, first)) {
            return false;
        }
        last = first;
        return true;
    }
    // Both halves must be numbers, so "3:" and ":3" fail, and "7:3" fails on first <= last.
    return ParseLayerNumber(text.substr(0, colon), first) &&
           ParseLayerNumber(text.substr(colon + 1), last) && first <= last;
}

bool ParseLayerStride(const std::string& text, int& first, int& last, int& step)
{
    step = 1;
    // The search for a second colon starts just past the first one: "4:10" has none and is parsed
    // as a range, while "4:10:2" is split into "4:10" and "2".
    const size_t second = text.find(':', text.find(':') == std::string::npos
                                             ? std::string::npos
                                             : text.find(':') + 1);
    if (second == std::string::npos) {
        return ParseLayerRange(text, first, last);
    }
    // Everything after the second colon is the stride, so "0:10:2:1" gives "2:1", which is not a
    // number and is refused.
    const std::string stride = text.substr(second + 1);
    int value = 0;
    // One number: a fourth field is no part of a stride.
    if (!ParseLayerNumber(stride, value) || value < 1) {
        return false;
    }
    step = value;
    return ParseLayerRange(text.substr(0, second), first, last);
}

bool ParseByteSize(const std::string& text, long long& bytes)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // At most 15 digits keeps std::stoll in range; a text with no leading digit is refused.
    if (digits == 0 || digits > 15) {
        return false;
    }
    long long value = std::stoll(text.substr(0, digits));
    std::string unit = text.substr(digits);
    for (char& c : unit) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    int shift = 0;
    // No unit, or "B" alone, means bytes; otherwise the first letter's place in "KMGT" picks the
    // shift: "4G" gives place 2, shift 30, 4 << 30 bytes; "4GB" and "4gib" are the same after
    // upper-casing.
    if (!unit.empty() && unit != "B") {
        const std::string prefixes = "KMGT";
        const size_t at = prefixes.find(unit[0]);
        const std::string rest = unit.substr(1);
        if (at == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB")) {
            return false;
        }
        shift = 10 * static_cast<int>(at + 1);
    }
    // Comparing with max >> shift first keeps value << shift from overflowing; zero is refused.
    if (value < 1 || value > (std::numeric_limits<long long>::max() >> shift)) {
        return false;
    }
    bytes = value << shift;
    return true;
}

int DefaultJobs()
{
    cpu_set_t set;
    // The affinity mask counts only the CPUs this process may run on (under taskset or a cluster's
    // allocation); hardware_concurrency may report 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

long long DefaultMemory()
{
    return DefaultMemoryBound().bytes;
}
