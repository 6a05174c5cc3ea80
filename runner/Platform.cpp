// The real outside world of a run.

#include <thread>

#include "ReportContext.h"
#include "pdf/HaruPdfDocument.h"
#include "render/CupsJob.h"
#include "render/CupsPrinter.h"
#include "render/PrintStatus.h"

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
    platform.pause = [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    };
    return platform;
}

}  // namespace tessaro
