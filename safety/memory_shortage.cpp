/*
 * Words a refused allocation for a program's top-level message.
 */
#include "safety/memory_shortage.h"

#include <cstdio>

std::string ShortageText(const std::bad_alloc& failure)
{
    const auto* shortage = dynamic_cast<const MemoryShortage*>(&failure);
    if (shortage == nullptr) {
        return "not enough memory";
    }
    char size[64];
    // Bytes divided by 2^20, one decimal: 3145728 bytes print as 3.0 MiB.
    std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(shortage->bytes()) / (1 << 20));
    return "not enough memory for " + shortage->purpose() + " (" + size + ")";
}
