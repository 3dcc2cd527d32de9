// Cairo surfaces and contexts that release themselves on every return path,
// and the caches drawing leaves behind for the whole process.
#pragma once

#include <cairo.h>

#include <memory>

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;

// Releases the font and drawing caches Cairo and fontconfig keep for the
// whole process, so that a leak checker sees a clean exit. Call once, when
// no picture is being drawn any more.
void ReleaseDrawingCaches();
