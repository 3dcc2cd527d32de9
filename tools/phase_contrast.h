// makescan --phase: the images a detector records at a distance behind an
// object of one material. The exit wave of the object, of attenuation mu t
// along each ray, has amplitude exp(-mu t / 2) and phase
// -2 pi delta t / lambda = -(delta/beta) mu t / 2 (mu = 4 pi beta / lambda),
// so the phantom's attenuation and the ratio delta/beta fix it. The wave is
// propagated over the distance by the Fresnel kernel exp(-i pi lambda z |f|^2)
// and the intensity |u|^2 is what a pixel records, averaged over its width.
#pragma once

#include <string>
#include <vector>

namespace phasecontrast {

struct Optics {
    bool on = false;             // --phase
    bool given = false;          // some option of the optics was given
    double delta_beta = 250.0;   // --delta-beta
    double energy_kev = 20.0;    // --energy
    double distance_m = 0.1;     // --distance
    double pixel_size_um = 5.0;  // --pixel-size
};

// Points across each pixel where the wave is sampled: the phase at an edge of
// the phantom changes by tens of radians from one pixel to the next.
constexpr int kSubpixels = 8;

// The options that take a value, as makescan spells them.
const std::vector<std::string>& OptionNames();

// Reads the value of one of OptionNames(); "" or the refusal.
std::string ParseOption(const std::string& name, const std::string& value, Optics& optics);

// "" when the optics fit a scan of rows x width pixels; else the refusal.
std::string CheckOptics(const Optics& optics, int width, int rows);

// The intensity (open beam 1) of every pixel, rows x width, row 0 first,
// from the attenuation at kSubpixels points across each pixel of each row
// (rows x width * kSubpixels). Past the row ends the beam is open; above
// and below the detector the object goes on as its first and last rows.
// Empty when memory runs out.
std::vector<double> Intensity(const Optics& optics, const std::vector<double>& attenuation,
                              int width, int rows);

}  // namespace phasecontrast
