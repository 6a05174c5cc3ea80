// openPrinter, PageBreak, closePrinter and the lazy page start shared by printer and PDF;
// the printer's states are PrinterSession's (commands/Sessions.h). Before the first job on
// a queue, the print server is asked whether the queue takes jobs.

#include <algorithm>
#include <string>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "pdf/PdfDocument.h"
#include "render/PrintStatus.h"
#include "render/PrinterDevice.h"
#include "system/Beneath.h"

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

void ReportContext::checkQueueReadiness(const std::string& printerName) {
    if (!devices.printStatus || printerName.empty()) return;
    if (!printer_.firstLookAt(printerName)) return;
    const QueueReadiness readiness = devices.printStatus->queue(printerName);
    if (!readiness.known) {
        // Opening the printer reports it as well; this says it before any job is tried.
        log.line("Printer " + printerName +
                 " is not known to the print server: " + readiness.error);
        return;
    }
    if (!readiness.stopped && readiness.accepting) return;
    std::string reasons = readiness.reasons;
    if (!readiness.accepting)
        reasons += (reasons.empty() ? "" : ", ") + std::string("not accepting jobs");
    if (reasons.empty()) reasons = "stopped";
    log.line("Printer " + printerName + " is stopped: " + reasons +
             " \u2014 jobs will wait in its queue");
}

void ReportContext::OpenPrinterName(std::string_view line) {
    if (printer_.documentOpen()) {
        // A second openPrinter without closePrinter: finish the open document so that its
        // pages are printed, then start the new one.
        log.line("Printer document still open, ending it before opening the printer again...");
        ClosePrinterName();
    }
    std::string output = GetField(line, '^', 2);
    // A print file named by the server must stay below the current folder (and is opened
    // there without following symbolic links); the output file of the run description is
    // the site's own choice and goes anywhere.
    const bool namedByServer = !output.empty();
    bool refused = false;
    if (namedByServer && HasControlBytes(output)) {
        log.line("Refusing print file name with control characters: " +
                 log.maskSecrets(VisibleName(output)));
        refused = true;
    } else if (namedByServer && !StaysInsideFolder(output)) {
        log.line("Refusing print file name outside the working folder: " + log.maskSecrets(output));
        refused = true;
    } else if (const std::string taken =
                   namedByServer ? ClaimedInWorkingFolder(ownFiles, output) : std::string();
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

    if (output.empty() && !refused) checkQueueReadiness(name);
    Result<std::unique_ptr<PrinterDevice>> device =
        devices.openPrinter && !refused
            ? devices.openPrinter(
                  PrintJobRequest{name, output, options.copies, true, "Vastrel", namedByServer,
                                  journal, static_cast<uint64_t>(options.maxPageMB) << 20},
                  log)
            : Result<std::unique_ptr<PrinterDevice>>(Error{"no printer is opened"});
    const int lastError = device ? 0 : device.error().code;
    printer_.begin(device ? std::move(*device) : nullptr);
    const bool opened = printer_.device() != nullptr;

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

    if (!opened)
        log.line("Printer " + name + " could not be opened, this print document is not printed...");
    log.debug("Resolution = " + std::to_string(printer_.dpiX()) + "x" +
              std::to_string(printer_.dpiY()));
    log.debug("Finished OpenPrinterName function...");
}

void ReportContext::PageBreak() {
    log.debug("Beginning PageBreak function...");
    if (printer_.inUse()) {
        // Reopening starts a fresh document with its page pending.
        if (!printer_.documentOpen())
            OpenPrinterName("");
        else
            printer_.breakPage();
    }
    if (pdf_.open()) pdf_.endPage();
    log.debug("Finished PageBreak function...");
}

void ReportContext::ClosePrinterName() {
    if (!printer_.documentOpen()) return;
    log.debug("Beginning ClosePrinterName function...");
    if (printer_.state() == PrinterSession::State::PageStarted) {
        // The started page is ended on the printer alone: the PDF file keeps its page.
        log.debug("Beginning PageBreak function...");
        printer_.breakPage();
        log.debug("Finished PageBreak function...");
    }
    std::unique_ptr<PrinterDevice> device = printer_.close();
    const bool deleted = device != nullptr;
    if (device) {
        // Only pages that reached the device count: the file was written or the print
        // system took the job.
        counters_.pagesPrinted += static_cast<unsigned>(std::max(device->endDoc(), 0));
        device.reset();
    }
    log.debug("DeleteDC = " + std::to_string(deleted ? 1 : 0));
    log.debug("Finished ClosePrinterName function...");
}

void ReportContext::StartPendingPages() {
    if (printer_.inUse()) {
        if (!printer_.documentOpen()) OpenPrinterName("");
        printer_.startPage();
    }
    if (pdf_.open() && pdf_.pagePending()) pdf_.beginPage();
}

}  // namespace tessaro
