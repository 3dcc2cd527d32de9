// A private working directory for one fuzzing process.
#pragma once

#include <string>

// Creates the directory once and returns its path.
const std::string& FuzzDir();

// Writes bytes to a file, replacing it.
void WriteFuzzFile(const std::string& path, const unsigned char* data, size_t size);
