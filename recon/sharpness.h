// How crisp a trial slice is: the mean absolute gradient of the slice after
// a Gaussian blur of kSharpnessSigma pixels, |g(x+1,y) - g(x,y)| +
// |g(x,y+1) - g(x,y)| averaged over the slice's inscribed disc, in
// attenuation per pixel per pixel.
//
// A wrong centre turns every edge into a doubled, smeared arc, which adds
// gradient; the right centre gives single crisp edges and the lowest value.
// The blur is what makes the metric follow the centre and not the noise: the
// ramp filter lifts noise up to the detector's Nyquist frequency, and linear
// interpolation damps that frequency by an amount that depends on the
// centre's fraction, which on a raw slice makes the gradient swing with a
// period of one pixel by more than the centre itself moves it. The corners
// outside the disc are left out: there only some projections reach.
#pragma once

#include <vector>

inline constexpr double kSharpnessSigma = 2.0;  // pixels

double Sharpness(const std::vector<float>& slice, int size);
