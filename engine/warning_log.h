// The warnings of a batch: every warning line of every layer in the log
// file, and a line per layer with black rows on standard output.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The black-row warnings in what a layer run printed.
int CountBlackRows(const std::string& text);

// The warning lines of a layer, as the per-layer program prints them, each
// prefixed by the layer's sinogram name.
void LogWarnings(FILE* log, int layer, const std::string& text);

// "s0012: 2 black rows (warnings in sinobatch.log)" for each (layer, rows).
void PrintBlackRows(const std::vector<std::pair<int, int>>& black, const std::string& log_name);
