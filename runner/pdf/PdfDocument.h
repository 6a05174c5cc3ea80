#pragma once
// The PDF writer as the runner drives it: one document object per run that writes one file
// per openPDF/closePDF pair. The operations mirror the classic PDF_* calls: coordinates in
// points with the origin at the bottom left of a 612 x 792 page, texts as Windows-1252 bytes,
// base-14 fonts not embedded.
//
// Errors: an operation the document refuses in its current state, or with arguments it
// cannot take (an unknown font, a size out of range, ending a page that was not begun),
// writes one "PDFlib ..." line to standard error through the log and does nothing else, so
// the file stays good. An error that damages the document throws PdfError; the dispatcher
// then abandons the document (no file appears under its final name) and the run goes on.

#include <stdexcept>
#include <string>
#include <string_view>

#include "system/ContentDigest.h"

namespace tessaro {

struct PdfError : std::runtime_error {
    PdfError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind(std::move(kind)) {}
    std::string kind;  // "runtime error", "I/O error", ...
};

// The most pages one PDF file can hold (the length limit of libharu's page list); the
// pages of a document after them are left out of its file, with one log line.
inline constexpr unsigned kMaxPdfPages = 32767;

class PdfDocument {
public:
    virtual ~PdfDocument() = default;

    // Starts a new document that close will write to name in folder. name may hold
    // subfolders; it is reached beneath folder without following any symbolic link. Returns
    // false (logged) when a document is already open or the file cannot be created.
    virtual bool openFile(const std::string& folder, const std::string& name) = 0;
    // Writes the document to its file and ends it. Returns false (logged) when nothing was
    // written.
    virtual bool close() = 0;
    // The pages of the file the last successful close() wrote; -1 when the writer cannot say.
    virtual int pagesOfLastFile() const { return -1; }
    // The size and SHA-256 of the bytes the last successful close() wrote, computed as they
    // were written; unknown when the writer cannot say.
    virtual ContentDigest writtenOfLastFile() const { return {}; }
    // Drops the open document without writing anything under its final name.
    virtual void abandon() = 0;

    virtual void beginPage(float width, float height) = 0;
    virtual void endPage() = 0;

    // A font handle, or -1 (logged) when the library does not know the face.
    virtual int findFont(const std::string& name, const std::string& encoding, int embed) = 0;
    virtual void setFont(int font, float size) = 0;
    // type "both"/"fill"/"stroke", space "rgb" (the runner draws in RGB only; another space is
    // refused); c4, the fourth component of the classic call, is unused.
    virtual void setColor(const std::string& type, const std::string& space, float c1, float c2,
                          float c3, float c4) = 0;

    virtual void setTextPos(float x, float y) = 0;
    virtual void show(std::string_view windows1252Text) = 0;
    virtual void rotate(float degrees) = 0;

    virtual void setLineWidth(float width) = 0;
    virtual void moveTo(float x, float y) = 0;
    virtual void lineTo(float x, float y) = 0;
    virtual void curveTo(float x1, float y1, float x2, float y2, float x3, float y3) = 0;
    virtual void rect(float x, float y, float width, float height) = 0;
    virtual void closePath() = 0;
    virtual void stroke() = 0;
    virtual void fill() = 0;

    virtual void setParameter(const std::string& key, const std::string& value) = 0;
    // An image handle, or -1 (a warning is logged) when the file cannot be opened as type.
    virtual int openImageFile(const std::string& type, const std::string& path) = 0;
    // "imagewidth" / "imageheight" of an image handle, in pixels.
    virtual float getValue(const std::string& key, float modifier) = 0;
    virtual void placeImage(int image, float x, float y, float scale) = 0;
    virtual void closeImage(int image) = 0;
};

}  // namespace tessaro
