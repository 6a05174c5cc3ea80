#pragma once
// The PDF document over libharu.

#include <memory>

#include "pdf/PdfDocument.h"

namespace tessaro {

class Log;

std::unique_ptr<PdfDocument> NewHaruPdfDocument(Log& log);

}  // namespace tessaro
