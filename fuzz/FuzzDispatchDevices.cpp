// The command interpreter on the real devices: the cairo printer device writing its PDF
// stream into a print file, and the libharu PDF document, so that command text, font names,
// coordinates and pictures reach the fonts, the text encoding, the drawing and the writers,
// and the PDF writer's own errors reach AbandonPdf.
//
// The input is a whole command file, read with the run's line reader as the run reads it.
// After the first NUL byte come the pictures, separated by "--PIC--": an Image command's
// link picks one of them by a hash of the link (its type for the PDF file still comes from
// the link's name), served from memory instead of the network. The commands that go to the
// network (PDFReport, DownloadFile, closeBatch) are left out, as in the recording target.
//
// Everything the commands write lands in a work folder inside the scratch folder: it is the
// current folder (where print files named by the server go) and holds the data, PDF and
// spool folders; it is emptied after every input. Each input runs a bounded number of lines,
// pictures and page starts, so that one input stays well under a second.
#include <fontconfig/fontconfig.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"
#include "control/LineReader.h"
#include "pdf/HaruPdfDocument.h"
#include "render/CupsPrinter.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLines = 250;
constexpr int kMaxPictures = 4;
constexpr int kMaxPageCommands = 20;
constexpr std::string_view kPictureSeparator = "--PIC--";

const std::string& WorkFolder() {
    static const std::string folder = [] {
        // fontconfig loses a few hundred bytes while it parses its configuration, once per
        // process; loaded here, before any input, they are not taken for a leak of ours.
        __lsan_disable();
        FcInit();
        __lsan_enable();
        const std::string work = tessaro::fuzz::ScratchFolder() + "/work";
        fs::create_directories(work);
        if (::chdir(work.c_str()) != 0) std::abort();
        return work;
    }();
    return folder;
}

std::string_view CommandName(std::string_view line) { return line.substr(0, line.find('^')); }

bool GoesToTheNetwork(std::string_view name) {
    return name == "PDFReport" || name == "DownloadFile" || name == "closeBatch";
}

bool StartsAPage(std::string_view name) {
    return name == "PageBreak" || name == "openPrinter" || name == "openPDF" ||
           name == "closePrinter" || name == "closePDF";
}

std::vector<std::string_view> SplitPictures(std::string_view rest) {
    std::vector<std::string_view> pictures;
    while (!rest.empty()) {
        const size_t end = rest.find(kPictureSeparator);
        pictures.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + kPictureSeparator.size());
    }
    return pictures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessaro;
    const std::string& work = WorkFolder();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view commands = input.substr(0, nul);
    const std::vector<std::string_view> pictures =
        nul == std::string_view::npos ? std::vector<std::string_view>()
                                      : SplitPictures(input.substr(nul + 1));

    for (const char* folder : {"data", "pdf", "spool"}) fs::create_directories(work + "/" + folder);
    const std::string spool = work + "/spool/HEM1.TMP";
    std::ofstream(spool, std::ios::binary).write(commands.data(), std::streamsize(commands.size()));
    {
        std::ostringstream out, err;
        Log log(out, err);
        log.setDebug(true);
        RunDevices platform;
        // The output file of the run description names the print file; the print server is
        // never asked.
        platform.openPrinter = [&work](const PrintJobRequest& request, Log& printerLog) {
            PrintJobRequest toFile = request;
            if (toFile.outputFile.empty()) toFile.outputFile = work + "/printed.pdf";
            return OpenCupsPrinter(toFile, printerLog);
        };
        platform.newPdfDocument = NewHaruPdfDocument;
        platform.submitPdfFile = [](const std::string&, const std::string&) {
            return Result<int>(0);
        };
        platform.pause = [](std::chrono::milliseconds) {};
        platform.fetchPicture = [&pictures](const std::string& url, const std::string& path,
                                            Log&) -> uint64_t {
            if (pictures.empty()) return 0;
            const std::string_view picture =
                pictures[std::hash<std::string>()(url) % pictures.size()];
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(picture.data(), std::streamsize(picture.size()));
            return file ? picture.size() : 0;
        };
        ParameterMap parameters;
        RunOptions options;
        options.debug = true;
        options.hl7Terminator = size % 2 == 1;
        options.dataDirectory = work + "/data";
        options.spoolFileDirectory = work + "/spool";
        options.pdfDirectory = work + "/pdf";
        options.outputFileName = work + "/printed.pdf";
        options.fileExt = "hl7";
        options.printerName = "Office";
        options.format = "RPH";
        ReportContext context(log, std::move(platform), options);
        context.parameters = &parameters;

        LineReader reader(spool, 1 << 20);
        std::string_view line;
        bool tooLong = false;
        int picturesDrawn = 0, pageCommands = 0;
        for (size_t number = 0; number < kMaxLines && reader.next(line, tooLong); ++number) {
            if (tooLong) continue;
            const std::string_view name = CommandName(line);
            if (GoesToTheNetwork(name)) continue;
            if (name == "Image" && ++picturesDrawn > kMaxPictures) continue;
            if (StartsAPage(name) && ++pageCommands > kMaxPageCommands) continue;
            DispatchCommand(context, line);
        }
    }
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(work, ignored))
        fs::remove_all(entry.path(), ignored);
    return 0;
}
