#pragma once
// What the About box tells about the PDF software on this machine: the desktop's
// default PDF viewer and any print queue that writes PDF files.

#include "PrinterListing.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace brisal {

// The display name of the desktop's default application for PDF files, or an empty
// text when none is registered or the desktop cannot be asked.
QString DefaultPdfViewerName();

// The name a desktop entry gives itself ("Name=" of its [Desktop Entry] group), or the
// entry's id when the file cannot be found.
QString DesktopEntryName(const QString& desktopId);

// True for a queue that makes PDF files rather than paper.
bool IsPdfPrinter(const PrinterEntry& printer);

// The component lines of the About box: "Tessaro 2.0", then the PDF viewer line and
// one line per PDF printer when there are any.
QStringList ComponentLines(const QString& pdfViewerName, const std::vector<PrinterEntry>& printers);

}  // namespace brisal
