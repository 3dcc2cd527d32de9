#include "core/flat_field.h"

#include <cmath>
#include <cstdio>

#include "core/image_row.h"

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

namespace {

// Steps 1 to 3 for every pixel: the I0 estimate, and its quotient by the
// dark-corrected projection value into out; true when some pixel is black.
// Without the logarithm's call in it the loop runs on vector registers, each
// lane doing the same IEEE operations as a scalar would.
template <bool kSigned>
bool Quotients(const FlatPair& pair, double tk, const uint16_t* P, const uint16_t* D, int n,
               double* __restrict out, double* __restrict interp_i0)
{
    const double* slope = pair.slope;
    const double* intercept = pair.intercept;
    int black = 0;
    for (int i = 0; i < n; ++i) {
        const double i0 = slope[i] * tk + intercept[i];
        interp_i0[i] = i0;
        const int32_t d = PixelValue(kSigned, P, i) - PixelValue(kSigned, D, i);
        black |= d <= 0;
        out[i] = i0 / static_cast<double>(d);
    }
    return black != 0;
}

}  // namespace

bool AttenuateRow(const FlatPair& pair, double tk, const uint16_t* P, const uint16_t* D, int n,
                  const char* name, double* out, double* interp_i0, const Edition& edition,
                  FILE* console)
{
    const bool black = edition.signed_pixels ? Quotients<true>(pair, tk, P, D, n, out, interp_i0)
                                             : Quotients<false>(pair, tk, P, D, n, out, interp_i0);
    if (black) {
        std::fprintf(console, "Warning \t");
        std::fprintf(console, edition.black_warning, name);
    }
    for (int i = 0; i < n; ++i) {
        out[i] = std::log(out[i]);
    }
    return black;
}
