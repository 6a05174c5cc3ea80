#pragma once
// The printer device drawn with cairo: each print document is one PDF stream of US Letter
// pages (612 x 792 points) drawn at the printer's resolution, so one user unit is one
// device unit. Pages go to the stream as they end, which keeps memory flat however long
// the document is.
//
// The page origin (0, 0) is the corner of the paper, not of a printable area: the PDF is
// printed at 100%, so a position on the page is the same distance from the paper's edge
// on every printer, and the printed page matches the report's own PDF file, whose origin is
// the paper corner too.

#include <cstddef>
#include <memory>

#include "render/PrinterDevice.h"

namespace tessaro {

class Log;

// Where the bytes of the PDF stream go (the print server, or a file).
class PdfStreamSink {
public:
    virtual ~PdfStreamSink() = default;
    // Takes the next bytes of the stream; false when they cannot be delivered (the sink has
    // logged why), after which the document is lost.
    virtual bool write(const unsigned char* data, size_t size) = 0;
    // A page is complete: bytes held back may go on now.
    virtual bool pageEnded() = 0;
    // The stream is complete with the given number of pages: deliver it. False when it
    // could not be delivered (logged by the sink).
    virtual bool commit(int pages) = 0;
    // The document will not be completed: nothing may be printed or left behind.
    virtual void abandon() = 0;
};

// maxPageBytes bounds what one page may hold (see the log line "maxPageMB"); 0: no bound.
std::unique_ptr<PrinterDevice> NewCairoPrinterDevice(int dpiX, int dpiY,
                                                     std::unique_ptr<PdfStreamSink> sink, Log& log,
                                                     uint64_t maxPageBytes = 0);

// The height member of the font a fresh device draws with before any font is selected:
// the cell of a 12-point "Arial", computed as the Font command computes it (12 times the
// horizontal resolution divided by 72 in integer arithmetic: 96 at 600 dpi).
int CairoDefaultFontHeight(int dpiX);

}  // namespace tessaro
