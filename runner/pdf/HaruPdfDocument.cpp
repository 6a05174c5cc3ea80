// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
#include "pdf/HaruPdfDocument.h"
namespace tessaro {
std::unique_ptr<PdfDocument> NewHaruPdfDocument(Log&) { return nullptr; }
}  // namespace tessaro
