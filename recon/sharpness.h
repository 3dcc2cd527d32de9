// How crisp a trial slice is: the mean absolute gradient inside the slice's
// inscribed disc (|f(x+1,y) - f(x,y)| + |f(x,y+1) - f(x,y)| averaged over the
// pixels whose both neighbours lie inside), in attenuation per pixel per
// pixel. A wrong centre turns every edge into a doubled, smeared arc, which
// adds gradient; the right centre gives single crisp edges and the lowest
// value. The corners outside the disc are left out because there only some
// projections reach and streaks dominate.
#pragma once

#include <vector>

double Sharpness(const std::vector<float>& slice, int size);
