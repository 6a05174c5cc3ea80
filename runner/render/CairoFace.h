#pragma once
// Inside the printer device: the cairo face behind a FontFace. FontCache.h keeps cairo out
// of its callers by naming the face only as DrawableFace; the cache and the device, which
// draw with cairo anyway, turn it back here.

#include <cairo.h>

#include "render/FontCache.h"

namespace tessaro {

inline cairo_font_face_t* CairoFace(const FontFace& face) {
    return reinterpret_cast<cairo_font_face_t*>(face.face);
}

inline DrawableFace* AsDrawableFace(cairo_font_face_t* face) {
    return reinterpret_cast<DrawableFace*>(face);
}

}  // namespace tessaro
