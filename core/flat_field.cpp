#include "flat_field.h"

#include <cmath>
#include <cstdio>

#include "image_row.h"

void BuildFlatPair(FlatPair& pair, const uint16_t* A, const uint16_t* B, const uint16_t* D,
                   double ta, double tb, int n, bool signed_pixels)
{
    const double dt = tb - ta;
    for (int i = 0; i < n; ++i) {
        // Differences of pixels are exact integers before they become reals.
        const int32_t d = PixelValue(signed_pixels, D, i);
        const double a = static_cast<double>(PixelValue(signed_pixels, A, i) - d);
        const double b = static_cast<double>(PixelValue(signed_pixels, B, i) - d);
        pair.slope[i] = (b - a) / dt;
        pair.intercept[i] = (a * tb - b * ta) / dt;
    }
}

bool AttenuateRow(const FlatPair& pair, double tk, const uint16_t* P, const uint16_t* D, int n,
                  const char* name, double* out, double* interp_i0, const Edition& edition,
                  FILE* console)
{
    const bool signed_pixels = edition.signed_pixels;
    bool black = false;
    for (int i = 0; i < n; ++i) {
        const double i0 = pair.slope[i] * tk + pair.intercept[i];
        interp_i0[i] = i0;
        const int32_t d = PixelValue(signed_pixels, P, i) - PixelValue(signed_pixels, D, i);
        if (d <= 0 && !black) {
            black = true;
            std::fprintf(console, "Warning \t");
            std::fprintf(console, edition.black_warning, name);
        }
        out[i] = std::log(i0 / static_cast<double>(d));
    }
    return black;
}
