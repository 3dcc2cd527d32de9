// Flat-field interpolation between two I0 images and the attenuation of a shot.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/run_state.h"

// Per-pixel straight line of the dark-corrected I0 intensity over the
// coordinate, for one interval of the walk.
struct FlatPair {
    double slope[kMaxWidth];
    double intercept[kMaxWidth];
};

// Fills the pair from I0 rows A (at ta) and B (at tb) and the dark row D.
void BuildFlatPair(FlatPair& pair, const uint16_t* A, const uint16_t* B, const uint16_t* D,
                   double ta, double tb, int n, bool signed_pixels);

// Writes ln(I0 / (P - D)) for n pixels into out and the I0 estimate into
// interp_i0. Returns true when the row is black (some P[i] - D[i] <= 0), after
// printing the one warning of the row, naming `name`, on `console`.
bool AttenuateRow(const FlatPair& pair, double tk, const uint16_t* P, const uint16_t* D, int n,
                  const char* name, double* out, double* interp_i0, const Edition& edition,
                  FILE* console = stdout);
