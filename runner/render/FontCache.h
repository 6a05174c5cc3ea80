#pragma once
// Printer fonts by face name and weight, found with fontconfig and drawn by cairo. A face
// the machine does not have falls back to fontconfig's closest match (the Liberation faces
// stand in, metric for metric, for "Arial", "Times New Roman" and "Courier New").
//
// A positive font height is the height of the character cell, as on a Windows printer:
// the cell of a TrueType face is usWinAscent + usWinDescent of its OS/2 table, so the em
// size of a cell of N units is N * unitsPerEm / (usWinAscent + usWinDescent) and the
// baseline lies usWinAscent (scaled) below the cell's top. A negative height is the em size
// itself (the character height without internal leading).

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace tessaro {

// A face as the drawing library holds it. Only the printer device looks inside
// (render/CairoFace.h); everyone else sees whether there is one.
struct DrawableFace;

// One face as cairo draws it, with the vertical metrics the cell rule needs, in font units.
struct FontFace {
    DrawableFace* face = nullptr;  // owned by the cache; null: nothing is drawn
    std::string family;            // the family fontconfig chose, e.g. "Liberation Sans"
    double unitsPerEm = 1;
    double cellAscent = 1;   // usWinAscent (or the face's ascender)
    double cellDescent = 0;  // usWinDescent (or minus the face's descender)
};

// A face scaled to a font height in device units.
struct FontSize {
    double em = 0;      // the size cairo is given
    double ascent = 0;  // from the top of the cell to the baseline
};

FontSize ScaleFont(const FontFace& face, int height);

class FontCache {
public:
    FontCache();
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The face for a face name and a weight (700 and above is bold, 0 means normal). Never
    // fails: a face that cannot be loaded at all leaves face null and draws nothing.
    const FontFace& find(const std::string& faceName, int weight);

private:
    struct Library;
    std::unique_ptr<Library> library_;
    std::map<std::pair<std::string, int>, FontFace> faces_;
};

}  // namespace tessaro
