// Texts the batch prints: ranges of layers and sizes.
#pragma once

#include <string>
#include <vector>

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "FIRST:LAST".
std::string RangeText(int first, int last);

// Ascending layers as "0:7, 9, 12:15".
std::string RangeList(const std::vector<int>& layers);

// Sizes in the binary units that --memory takes: "12.0 MiB", "800 bytes".
std::string SizeText(long long bytes);

constexpr double kMiB = 1024.0 * 1024.0;
