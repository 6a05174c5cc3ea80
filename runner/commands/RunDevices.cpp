// The real outside world of a run.

#include "commands/ReportContext.h"
#include "pdf/HaruPdfDocument.h"
#include "render/CupsJob.h"
#include "render/CupsPrinter.h"
#include "render/PrintStatus.h"
#include "system/StopSignals.h"

namespace tessaro {

RunDevices DefaultRunDevices() {
    RunDevices devices;
    devices.openPrinter = OpenCupsPrinter;
    devices.newPdfDocument = NewHaruPdfDocument;
    devices.submitPdfFile = SubmitPdfFileToQueue;
    devices.printStatus = NewCupsPrintStatus();
    // A stop signal (SIGTERM, SIGINT) ends a wait at once; the run then stops.
    devices.pause = PauseUnlessStopped;
    return devices;
}

}  // namespace tessaro
