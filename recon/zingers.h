// Zingers: bright (or dark) spots of one to a few pixels that gamma rays and
// scattered photons leave in single images, found by comparing each pixel
// with a median of images that see the same thing and replaced by it.
//
// Two places, each where its spots stand out from a smooth neighbourhood:
//   - a shot's spot is one short spike in one row of the layer's sinogram:
//     RemoveShotZingers compares every value with the median of the shots
//     centred on it in the same column. An edge of the object that moves
//     across the column makes a monotonic run of values, whose median is the
//     value itself, so edges are left alone;
//   - an open-beam image's spot enters the interpolated open beam of every
//     shot it brackets (a segment of stripe, not a spike), so it is looked
//     for in the open-beam rows themselves: RemoveOpenBeamZingers compares
//     every pixel with the median of the same pixel in the neighbouring
//     open-beam images of the scan, which see the same beam.
// A value is a spot when it departs from its median by more than `threshold`
// times the noise, a robust estimate of its standard deviation (a median of
// absolute departures, scaled so that it gives the standard deviation of
// Gaussian noise): per pair of columns of the sinogram, of the departures
// from the mean of the two neighbouring shots, in which the slope of a
// moving edge cancels; per block of 32 columns of the open-beam rows, of the
// departures from the medians.
//
// In a run's chain: RemoveOpenBeamZingers on the layer's row of every
// open-beam image before the flat field (it compares images, not rows: no
// rows around the layer are needed), RemoveShotZingers on the layer's
// sinogram, best before its rows are corrected by their baseline. Neither
// finds the other's spots (bench/RESULTS.md). A spot in the dark image, which
// every image is corrected with, is left to the stripe removal.
//
// Pure arithmetic in IEEE double, on the calling thread: the same input
// gives the same bytes. Each function returns the count of pixels replaced.
#pragma once

#include <cstdint>
#include <vector>

// The default threshold, in standard deviations of the noise: on Gaussian
// noise about one value in ten million departs that far from the median of
// five, while the spots of a gamma ray stand tens of deviations out (those
// of makescan --zingers, 0.1 to 0.3 of the open beam: 7 to 40).
constexpr double kZingerThreshold = 6.0;

// Scratch kept from call to call (a job's, from layer to layer).
struct ZingerWork {
    std::vector<double> noise;    // per column: the sinogram's, times the threshold
    std::vector<double> samples;  // departures gathered for the noise
    std::vector<int> filled;      // sinogram: departures gathered per pair of columns
    std::vector<double> offsets;  // sinogram: every row's offset from its medians
    std::vector<double> medians;  // the medians of a row (sinogram) or every pixel
    std::vector<double> margins;  // sinogram: how far each value of a row departs
    std::vector<double> levels;   // open beam: the mean of every image's row
};

// Shot spots of a sinogram: `rows` holds `shots` rows of `width` values
// (attenuation), in place. A value departing from the median of the 5 shots
// centred on it (3 next to the first and the last shot; at those two, the
// median of the value, its neighbour and the line through the next two) by
// more than `threshold` (> 0) times its column's noise becomes that median.
// The shots are taken in order, so a window holds the shots before its
// centre as cleaned; the first and the last shot come last. A row that sits
// apart from its medians as a whole (a spot where its baseline was measured
// moves every value of a baseline-corrected row) is compared without that
// offset, and keeps it: on rows not yet corrected by their baseline the
// filter leaves no such trace. Structure that changes by many deviations of
// the noise within one or two shots (a sinogram sampled coarsely in angle,
// with little noise; an edge that steps that much beside a spot) can pass
// for spots: a higher threshold keeps it. Non-finite values are left as
// they are; a column without noise is left whole; fewer than 3 shots are
// left whole.
long long RemoveShotZingers(double* rows, int shots, int width, double threshold,
                            ZingerWork& work);

// Spots of the open-beam (I0) images of one detector row: `rows` holds
// `images` rows of `width` raw pixels, in the order of the scan, in place;
// `signed_pixels` reads them as signed 16-bit values. Each pixel is compared
// with the median of the same pixel in the 5 images around it (3 with 3 or
// 4 images; none below 3), each scaled by the ratio of its image's mean to
// this one's, so that a change of the whole beam between images is no spot;
// a departure of more than `threshold` (> 0) times the noise of its block
// of columns makes the pixel that median, rounded to a whole count.
long long RemoveOpenBeamZingers(uint16_t* rows, int images, int width, bool signed_pixels,
                                double threshold, ZingerWork& work);
