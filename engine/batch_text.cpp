/*
 * Formats the texts the batch prints: printf into a std::string, layer ranges, runs of layers and
 * byte sizes in binary units.
 */
#include "engine/batch_text.h"

#include <cstdarg>
#include <cstdio>

std::string Printf(const char* format, ...)
{
    // vsnprintf cuts any output longer than 1023 characters and still ends it with a null, so the
    // string returned is at most 1023 characters.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string RangeText(int first, int last)
{
    return Printf("%d:%d", first, last);
}

std::string RangeList(const std::vector<int>& layers)
{
    std::string text;
    // Runs of consecutive layers are collapsed: [0, 1, 2, 5] gives "0:2, 5"; an empty list gives
    // ""; a repeated layer is not consecutive, so [3, 3] gives "3, 3".
    for (size_t i = 0; i < layers.size();) {
        size_t j = i;
        while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) {
            ++j;
        }
        text += text.empty() ? "" : ", ";
        text += j == i ? std::to_string(layers[i]) : RangeText(layers[i], layers[j]);
        i = j + 1;
    }
    return text;
}

std::string SizeText(long long bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 until the value is below 1024 or the unit reaches TiB: 1536 gives "1.5 KiB";
    // anything below 1024 prints as an exact byte count.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? Printf("%lld bytes", bytes) : Printf("%.1f %s", value, units[unit]);
}
