// 8-bit grey PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `pixels` (height x width bytes, row 0 at the top) to `path`. On
// failure returns false with a message and removes what it wrote.
bool WriteGreyPng(const std::string& path, int width, int height,
                  const std::vector<uint8_t>& pixels, std::string& error);

// Reads an 8-bit grey PNG (as WriteGreyPng writes them).
bool ReadGreyPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels,
                 std::string& error);
