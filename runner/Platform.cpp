// The real outside world of a run.

#include "ReportContext.h"
#include "pdf/HaruPdfDocument.h"
#include "render/CupsJob.h"
#include "render/CupsPrinter.h"
#include "render/PrintStatus.h"
#include "system/StopSignals.h"

namespace tessaro {

Platform DefaultPlatform() {
    Platform platform;
    platform.openPrinter = OpenCupsPrinter;
    platform.newPdfDocument = NewHaruPdfDocument;
    platform.submitPdfFile = [](const std::string& printerName, const std::string& path) {
        const Result<int> job = SubmitPdfFileToQueue(printerName, path);
        return job ? PdfSubmission({}, *job) : PdfSubmission(job.error().message);
    };
    platform.printStatus = NewCupsPrintStatus();
    // A stop signal (SIGTERM, SIGINT) ends a wait at once; the run then stops.
    platform.pause = PauseUnlessStopped;
    return platform;
}

}  // namespace tessaro
