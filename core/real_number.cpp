/*
 * Runs strtod over the whole text, then rejects a leading blank, any leftover character and any
 * range error, so a text reads as one finite double or not at all.
 */
#include "core/real_number.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

bool ParseRealNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    // strtod only sets errno and never clears it, so an ERANGE left from an earlier call would
    // reject valid text.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}
