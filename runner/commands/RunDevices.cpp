// The real outside world of a run.

#include "commands/ReportContext.h"
#include "pdf/HaruPdfDocument.h"
#include "render/CupsPrinter.h"
#include "render/PrintServerSession.h"
#include "system/StopSignals.h"

namespace tessaro {

RunDevices DefaultRunDevices() {
    RunDevices devices;
    // One session with the print server for the whole run: the queue check, the queue
    // lookups, every print job and PDF attachment, and the following of the jobs share its
    // connection.
    auto server = std::make_shared<PrintServerSession>();
    devices.openPrinter = [server](const PrintJobRequest& request, Log& log) {
        return OpenCupsPrinterOn(*server, request, log);
    };
    devices.newPdfDocument = NewHaruPdfDocument;
    devices.submitPdfFile = [server](const std::string& printerName, const std::string& path) {
        return server->submitPdfFile(printerName, path);
    };
    devices.printStatus = server;
    // A stop signal (SIGTERM, SIGINT) ends a wait at once; the run then stops.
    devices.pause = PauseUnlessStopped;
    return devices;
}

}  // namespace tessaro
