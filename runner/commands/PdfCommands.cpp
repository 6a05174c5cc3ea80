// openPDF and closePDF; the PDF file's state is PdfSession's (commands/Sessions.h).

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "pdf/PdfDocument.h"
#include "system/Paths.h"
#include "system/Beneath.h"

namespace tessaro {

void ReportContext::OpenPdf(std::string_view line) {
    const std::string name = GetField(line, '^', 2);
    const std::string path = JoinPath(options.pdfDirectory, VisibleName(name) + ".pdf");
    log.line("Opening PDF file: " + log.maskSecrets(path) + "...");
    if (pdf_.open()) {
        // The server opened a new file without closing the last one: finish the last one
        // so its pages are kept, then start the new one.
        log.line("PDF file still open, closing it before opening the next one...");
        ClosePdf();
    }
    // The name comes from the server: it must stay inside the PDF folder, and a NUL in it
    // would end the name early.
    if (HasControlBytes(name)) {
        log.line("Refusing PDF file name with control characters: " +
                 log.maskSecrets(VisibleName(name)));
        return;
    }
    if (!StaysInsideFolder(name)) {
        log.line("Refusing PDF file name outside the PDF folder: " + log.maskSecrets(name));
        return;
    }
    if (const std::string taken = ownFiles.claimedBeneath(options.pdfDirectory, name + ".pdf");
        !taken.empty()) {
        log.line("Refusing PDF file name " + name + ": " + taken + ".");
        return;
    }
    if (!pdf_.openFile(options.pdfDirectory, name + ".pdf", path)) {
        // Nothing is drawn into a document that does not exist; the commands up to the next
        // openPDF draw on the printer alone.
        log.line("Could not open PDF file: " + log.maskSecrets(path));
        return;
    }
    log.debug("Finished opening the PDF file...");
}

void ReportContext::ClosePdf() {
    log.line("Closing PDF file...");
    if (!pdf_.open()) {
        log.line("No PDF file is open...");
        return;
    }
    if (!pdf_.pagePending()) {
        log.debug("Beginning PageBreak function...");
        pdf_.endPage();
        log.debug("Finished PageBreak function...");
    }
    if (pdf_.close()) {
        ++counters_.pdfFilesCreated;
        journal->PdfFileWritten(pdf_.path(), pdf_.writer().pagesOfLastFile(),
                                pdf_.writer().writtenOfLastFile());
    }
    log.debug("Finished closing the PDF file...");
}

void ReportContext::AbandonPdf(const PdfError& error) {
    log.error("PDFlib " + error.kind + ": " + log.maskSecrets(error.what()));
    if (!pdf_.open()) return;
    log.line("PDF file abandoned after a PDF error: " + log.maskSecrets(error.what()));
    pdf_.abandon();
}

}  // namespace tessaro
