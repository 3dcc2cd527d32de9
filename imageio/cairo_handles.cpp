/*
 * Frees the process-wide Cairo caches, then fontconfig's.
 */
#include "imageio/cairo_handles.h"

#include <fontconfig/fontconfig.h>

void ReleaseDrawingCaches()
{
    cairo_debug_reset_static_data();
    FcFini();
}
