// The real outside world of a run.

#include <thread>

#include "ReportContext.h"
#include "pdf/HaruPdfDocument.h"
#include "render/CupsPrinter.h"
#include "render/PrintStatus.h"

namespace tessaro {

Platform DefaultPlatform() {
    Platform platform;
    platform.openPrinter = OpenCupsPrinter;
    platform.newPdfDocument = NewHaruPdfDocument;
    platform.submitPdfFile = [](const std::string& printerName, const std::string& path) {
        int jobId = 0;
        std::string error = SubmitPdfFileToCups(printerName, path, &jobId);
        return PdfSubmission(std::move(error), jobId);
    };
    platform.printStatus = NewCupsPrintStatus();
    platform.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    return platform;
}

}  // namespace tessaro
