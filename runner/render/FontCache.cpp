/*
 * Turns a face name and a weight into a cairo font face plus the vertical metrics needed to size
 * it. The lookup asks fontconfig for the closest match, reads the metrics from the matched file
 * with FreeType, and stores both in a map that later calls are answered from. Scaling is a
 * separate step that works on a found face alone. References handed out point into that map, so
 * they hold only until a lookup of a new face finds it full and empties it.
 */
#include "render/FontCache.h"

#include "render/CairoFace.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>

namespace tessaro {
namespace {

// Faces are few per report; a run that names many different ones starts afresh rather
// than growing without end.
constexpr size_t kMaxFaces = 64;

// Owns one fontconfig pattern and destroys it on every way out of find. Copying is deleted because
// two holders would destroy the same pattern twice.
struct PatternHolder {
    explicit PatternHolder(FcPattern* p) : pattern(p) {}
    ~PatternHolder() {
        if (pattern) FcPatternDestroy(pattern);
    }
    PatternHolder(const PatternHolder&) = delete;
    PatternHolder& operator=(const PatternHolder&) = delete;
    FcPattern* pattern;
};

// Zero and negative weights count as 400. Fontconfig has its own scale, on which 400 becomes 80
// and 700 becomes 200.
int FontconfigWeight(int weight) {
    if (weight <= 0) weight = 400;  // FW_DONTCARE
    return FcWeightFromOpenType(std::clamp(weight, 1, 1000));
}

}  // namespace

struct FontCache::Library {
    FT_Library freetype = nullptr;
    Library() {
        // A failed start leaves the handle null; find then skips the font file and keeps the
        // default metrics, a cell exactly one em high.
        if (FT_Init_FreeType(&freetype) != 0) freetype = nullptr;
    }
    ~Library() {
        if (freetype) FT_Done_FreeType(freetype);
    }
};

FontCache::FontCache() : library_(std::make_unique<Library>()) {}

FontCache::~FontCache() {
    for (auto& [key, face] : faces_)
        if (face.face) cairo_font_face_destroy(CairoFace(face));
}

// With 1000 units per em, ascent 900 and descent 300, height 120 gives em 100 and ascent 90, while
// height -120 gives em 120 and ascent 108. The cell sum must not be zero, which the metrics find
// stores ensure.
FontSize ScaleFont(const FontFace& face, int height) {
    FontSize size;
    const double cell = face.cellAscent + face.cellDescent;
    if (height > 0) {
        size.em = height * face.unitsPerEm / cell;
    } else {
        size.em = -static_cast<double>(height);
    }
    size.ascent = size.em * face.cellAscent / face.unitsPerEm;
    return size;
}

const FontFace& FontCache::find(const std::string& faceName, int weight) {
    const int fcWeight = FontconfigWeight(weight);
    // Keyed by the converted weight, so 0 and 400 share one entry.
    auto key = std::make_pair(faceName, fcWeight);
    if (auto found = faces_.find(key); found != faces_.end()) return found->second;
    if (faces_.size() >= kMaxFaces) {
        // cairo keeps its own reference to a face that a drawing still uses.
        for (auto& [oldKey, face] : faces_)
            if (face.face) cairo_font_face_destroy(CairoFace(face));
        faces_.clear();
    }
    // Stored before the search, so a name that finds nothing stays cached with a null face and is
    // not searched again.
    FontFace& entry = faces_[key];

    PatternHolder request(FcPatternCreate());
    if (!request.pattern) return entry;
    // An empty name asks for the default face, as a Windows font without a face name does.
    const std::string family = faceName.empty() ? "Arial" : faceName;
    FcPatternAddString(request.pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(request.pattern, FC_WEIGHT, fcWeight);
    FcPatternAddInteger(request.pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(request.pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before the match: they add the configured aliases and fill in
    // the properties left unset.
    FcConfigSubstitute(nullptr, request.pattern, FcMatchPattern);
    FcDefaultSubstitute(request.pattern);
    FcResult result = FcResultNoMatch;
    PatternHolder match(FcFontMatch(nullptr, request.pattern, &result));
    if (!match.pattern) return entry;

    FcChar8* chosenFamily = nullptr;
    if (FcPatternGetString(match.pattern, FC_FAMILY, 0, &chosenFamily) == FcResultMatch)
        entry.family = reinterpret_cast<const char*>(chosenFamily);

    // The cell metrics come from the font file itself.
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetInteger(match.pattern, FC_INDEX, 0, &index);
    if (library_->freetype &&
        FcPatternGetString(match.pattern, FC_FILE, 0, &file) == FcResultMatch) {
        FT_Face ftFace = nullptr;
        if (FT_New_Face(library_->freetype, reinterpret_cast<const char*>(file), index, &ftFace) ==
            0) {
            if (FT_IS_SCALABLE(ftFace) && ftFace->units_per_EM > 0) {
                entry.unitsPerEm = ftFace->units_per_EM;
                auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2));
                // FreeType marks a missing OS/2 table with version 0xFFFF.
                if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
                    entry.cellAscent = os2->usWinAscent;
                    entry.cellDescent = os2->usWinDescent;
                } else if (ftFace->ascender - ftFace->descender > 0) {
                    entry.cellAscent = ftFace->ascender;
                    // FreeType's descender is normally negative, below the baseline, hence the
                    // sign change.
                    entry.cellDescent = -ftFace->descender;
                } else {
                    entry.cellAscent = entry.unitsPerEm;
                    entry.cellDescent = 0;
                }
            }
            FT_Done_Face(ftFace);
        }
    }
    if (entry.cellAscent + entry.cellDescent <= 0) {
        entry.cellAscent = entry.unitsPerEm;
        entry.cellDescent = 0;
    }

    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match.pattern);
    // On failure cairo returns an error object, not null, so the status has to be asked.
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        face = nullptr;
    }
    entry.face = AsDrawableFace(face);
    return entry;
}

}  // namespace tessaro
