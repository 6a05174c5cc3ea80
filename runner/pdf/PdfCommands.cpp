// openPDF and closePDF, and the PDF page begin and end shared with the page model.

#include "ReportContext.h"
#include "commands/Fields.h"
#include "pdf/PdfDocument.h"
#include "system/Paths.h"
#include "system/Beneath.h"

namespace tessaro {

void ReportContext::OpenPdf(std::string_view line) {
    const std::string name = GetField(line, '^', 2);
    const std::string path = JoinPath(options.pdfDirectory, VisibleName(name) + ".pdf");
    log.line("Opening PDF file: " + log.outside(path) + "...");
    if (pdfOpen) {
        // The server opened a new file without closing the last one: finish the last one
        // so its pages are kept, then start the new one.
        log.line("PDF file still open, closing it before opening the next one...");
        ClosePdf();
    }
    // The name comes from the server: it must stay inside the PDF folder, and a NUL in it
    // would end the name early.
    if (HasControlBytes(name)) {
        log.line("Refusing PDF file name with control characters: " +
                 log.outside(VisibleName(name)));
        return;
    }
    if (!StaysInsideFolder(name)) {
        log.line("Refusing PDF file name outside the PDF folder: " + log.outside(name));
        return;
    }
    if (const std::string taken = ownFiles.claimedBeneath(options.pdfDirectory, name + ".pdf");
        !taken.empty()) {
        log.line("Refusing PDF file name " + name + ": " + taken + ".");
        return;
    }
    pdfColor = Rgb{};
    if (!pdf || !pdf->openFile(options.pdfDirectory, name + ".pdf")) {
        // Nothing is drawn into a document that does not exist; the commands up to the next
        // openPDF draw on the printer alone.
        log.line("Could not open PDF file: " + log.outside(path));
        pdfPagePending = false;
        return;
    }
    pdfOpen = true;
    pdfFilePath = path;
    pdfPagePending = true;
    log.debug("Finished opening the PDF file...");
}

void ReportContext::ClosePdf() {
    log.line("Closing PDF file...");
    if (!pdfOpen) {
        log.line("No PDF file is open...");
        return;
    }
    if (!pdfPagePending) {
        log.debug("Beginning PageBreak function...");
        endPdfPage();
        log.debug("Finished PageBreak function...");
    }
    pdfOpen = false;
    if (pdf->close()) {
        ++pdfFilesCreated;
        journal->PdfFileWritten(pdfFilePath, pdf->pagesOfLastFile(), pdf->writtenOfLastFile());
    }
    log.debug("Finished closing the PDF file...");
}

void ReportContext::AbandonPdf(const PdfError& error) {
    log.error("PDFlib " + error.kind + ": " + log.outside(error.what()));
    if (!pdfOpen) return;
    log.line("PDF file abandoned after a PDF error: " + log.outside(error.what()));
    pdf->abandon();
    pdfOpen = false;
    pdfPagePending = false;
}

void ReportContext::beginPdfPage() {
    pdf->beginPage(kPdfPageWidth, kPdfPageHeight);
    const int font = pdf->findFont("Helvetica-Bold", "winansi", 0);
    pdf->setFont(font, 12.0f);
    restorePdfColor();
    pdfPagePending = false;
}

void ReportContext::endPdfPage() {
    pdf->endPage();
    pdfPagePending = true;
}

void ReportContext::setPdfColor(Rgb color) {
    pdf->setColor("both", "rgb", PdfComponent(color.red), PdfComponent(color.green),
                  PdfComponent(color.blue), 0.0f);
}

}  // namespace tessaro
