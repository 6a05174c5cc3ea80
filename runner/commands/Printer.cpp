// openPrinter, PageBreak, closePrinter and the lazy page start shared by printer and PDF.
//
// Printer states (printerOpen, printerDocumentOpen, printerPagePending):
//   not in use    off, off, off   start of run
//   page pending  on,  on,  on    openPrinter; PageBreak
//   page started  on,  on,  off   StartPendingPages before a drawing command
//   closed        on,  off, on    closePrinter; the next drawing or PageBreak reopens
// A document whose printer could not be opened runs through the same states without a
// device: nothing is drawn on it and no page of it is counted.

#include <algorithm>
#include <string>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "pdf/PdfDocument.h"
#include "render/PdfMasked.h"
#include "system/Beneath.h"
#include "commands/PrintJobFollow.h"
#include "render/PrinterDevice.h"

namespace tessaro {

namespace {

// Why a print file the server names may not be made in the working folder: it would take
// one of the run's own files or lie in the program's folder. Empty when it may (or when it
// leads nowhere: the device's own opening reports that).
std::string ClaimedInWorkingFolder(const OwnFiles& ownFiles, const std::string& name) {
    const Result<UniqueFd> working = OpenFolder("");
    if (!working) return {};
    const Result<PlaceBeneath> place = ResolveBeneath(working->get(), name);
    if (!place) return {};
    return ownFiles.claimedBy(place->folder.get(), place->name);
}

}  // namespace

void ReportContext::OpenPrinterName(std::string_view line) {
    if (printerDocumentOpen) {
        // A second openPrinter without closePrinter: finish the open document so that its
        // pages are printed, then start the new one.
        log.line("Printer document still open, ending it before opening the printer again...");
        ClosePrinterName();
    }
    printerPagePending = true;
    std::string output = GetField(line, '^', 2);
    // A print file named by the server must stay below the current folder (and is opened
    // there without following symbolic links); the output file of the run description is
    // the site's own choice and goes anywhere.
    const bool namedByServer = !output.empty();
    bool refused = false;
    if (namedByServer && HasControlBytes(output)) {
        log.line("Refusing print file name with control characters: " +
                 log.outside(VisibleName(output)));
        refused = true;
    } else if (namedByServer && !StaysInsideFolder(output)) {
        log.line("Refusing print file name outside the working folder: " + log.outside(output));
        refused = true;
    } else if (const std::string taken = namedByServer ? ClaimedInWorkingFolder(ownFiles, output)
                                                       : std::string();
               !taken.empty()) {
        log.line("Refusing print file name " + output + ": " + taken + ".");
        refused = true;
    }
    if (output.empty()) output = options.outputFileName;
    log.debug("Beginning OpenPrinterName function...");

    const std::string name = options.printerName.substr(0, 999);
    log.debug("pnam = " + name);
    log.debug("Calling OpenPrinter function...");
    log.line("Opening Printer " + name + "....");

    if (output.empty() && !refused) CheckQueueReadiness(*this, name);
    Result<std::unique_ptr<PrinterDevice>> device =
        devices.openPrinter && !refused
            ? devices.openPrinter(
                  PrintJobRequest{name, output, options.copies, true, "Vastrel", namedByServer,
                                  journal, static_cast<uint64_t>(options.maxPageMB) << 20},
                  log)
            : Result<std::unique_ptr<PrinterDevice>>(Error{"no printer is opened"});
    printerDC = device ? std::move(*device) : nullptr;
    const int lastError = device ? 0 : device.error().code;
    const bool opened = printerDC != nullptr;

    // The print system is opened in one step here; the classic trace lines are kept so a
    // debug log reads as it always did: a handle prints 1 when the printer opened and 0
    // when not, and the last error code is the errno of a refusal by the system (0 when
    // the printer opened or the print server said no).
    log.debug("hPrinter = " + std::to_string(opened ? 1 : 0));
    log.debug("LastErrorCode = " + std::to_string(lastError));
    log.debug("Calling DocumentProperties function...1");
    if (!opened)
        log.debug("Error on first DocumentProperties call...LastErrorCode = " +
                  std::to_string(lastError));
    log.debug("sizeOfPrintData = " +
              std::to_string(opened ? static_cast<long>(sizeof(PrintJobRequest)) : -1L));
    log.debug("Calling DocumentProperties function...2");
    log.debug("Calling DocumentProperties function...3");
    log.debug("Copies = " + std::to_string(options.copies));
    log.debug("Printer HDC = " + std::to_string(opened ? 1 : 0));
    log.debug("Attached to printer = " + std::to_string(opened ? 1 : 0));
    log.debug("LastErrorCode = " + std::to_string(lastError));

    if (opened) {
        printerDpiX = printerDC->dpiX();
        printerDpiY = printerDC->dpiY();
    } else {
        printerDpiX = 0;
        printerDpiY = 0;
        log.line("Printer " + name + " could not be opened, this print document is not printed...");
    }
    log.debug("Resolution = " + std::to_string(printerDpiX) + "x" + std::to_string(printerDpiY));

    printerOpen = true;
    printerDocumentOpen = true;
    log.debug("Finished OpenPrinterName function...");
}

void ReportContext::PageBreak() {
    log.debug("Beginning PageBreak function...");
    if (printerOpen) {
        if (!printerDocumentOpen) {
            // Reopening starts a fresh document with its page pending.
            OpenPrinterName("");
        } else if (!printerPagePending && printerDC) {
            // Only a page that was started is ended: a second PageBreak in a row would
            // otherwise end a page that was never begun.
            printerDC->endPage();
        }
        printerPagePending = true;
    }
    if (pdfOpen) endPdfPage();
    log.debug("Finished PageBreak function...");
}

void ReportContext::ClosePrinterName() {
    if (!printerDocumentOpen) return;
    log.debug("Beginning ClosePrinterName function...");
    if (!printerPagePending) {
        PdfMasked printerOnly(pdfOpen);
        PageBreak();
    }
    // The document counts as closed even when the print system fails to take it.
    std::unique_ptr<PrinterDevice> device = std::move(printerDC);
    printerDocumentOpen = false;
    printerPagePending = true;
    const bool deleted = device != nullptr;
    if (device) {
        // Only pages that reached the device count: the file was written or the print
        // system took the job.
        pagesPrinted += static_cast<unsigned>(std::max(device->endDoc(), 0));
        device.reset();
    }
    log.debug("DeleteDC = " + std::to_string(deleted ? 1 : 0));
    log.debug("Finished ClosePrinterName function...");
}

void ReportContext::StartPendingPages() {
    if (printerOpen) {
        if (!printerDocumentOpen) OpenPrinterName("");
        if (printerPagePending) {
            if (printerDC) printerDC->startPage();
            printerPagePending = false;
        }
    }
    if (pdfOpen && pdfPagePending) beginPdfPage();
}

}  // namespace tessaro
