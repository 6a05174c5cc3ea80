// The command interpreter on the recording devices: every line of the input is dispatched,
// in order, to one fresh ReportContext, as a command file would be. The commands that go to
// the network (Image, PDFReport, DownloadFile, closeBatch) are left out: each would spend
// its bounded attempts on a connection and teach the fuzzer nothing about our parsing.
// HL7 files go to a scratch data folder that is emptied after every input.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "RecordingDevices.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"

namespace {

bool GoesToTheNetwork(std::string_view line) {
    const std::string_view name = line.substr(0, line.find('^'));
    return name == "Image" || name == "PDFReport" || name == "DownloadFile" || name == "closeBatch";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    using namespace tessaro;
    static const std::string dataFolder = fuzz::ScratchFolder() + "/data";

    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte chooses the debug log and the HL7 line end, so both paths are walked.
    const uint8_t flags = size > 0 ? data[0] : 0;

    fs::create_directories(dataFolder);
    {
        std::ostringstream out, err;
        Log log(out, err);
        log.setDebug(flags & 1);
        auto printer = std::make_shared<testing::PrinterRecord>();
        auto pdf = std::make_shared<testing::PdfRecord>();
        RunDevices platform;
        platform.openPrinter = testing::RecordingPrinterFactory(printer, 600, 600);
        platform.newPdfDocument = [pdf](Log&) {
            return std::make_unique<testing::RecordingPdf>(pdf);
        };
        platform.submitPdfFile = [](const std::string&, const std::string&) {
            return tessaro::Result<int>(0);
        };
        platform.pause = [](std::chrono::milliseconds) {};
        ParameterMap parameters;
        RunOptions options;
        options.debug = flags & 1;
        options.hl7Terminator = flags & 2;
        options.dataDirectory = dataFolder;
        options.spoolFileDirectory = dataFolder;
        options.pdfDirectory = dataFolder;
        options.fileExt = "hl7";
        options.printerName = "Office";
        options.format = "RPH";
        ReportContext context(log, std::move(platform), options);
        context.parameters = &parameters;

        while (!input.empty()) {
            const size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!GoesToTheNetwork(line)) DispatchCommand(context, line);
        }
    }
    std::error_code ignored;
    fs::remove_all(dataFolder, ignored);
    return 0;
}
