/*
 * Runs one report line: the text before the first "^" is compared with a constant table, and the
 * ReportContext member in the matching row is called. A bit mask computed from the same table
 * turns away names of impossible length before any comparison. Before a drawing command, a page
 * still pending on the printer or in the PDF is started. A PdfError goes to AbandonPdf, and other
 * standard exceptions become a log line.
 */
#include "commands/Dispatch.h"

#include <array>
#include <cstdint>
#include <exception>
#include <new>

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "pdf/PdfDocument.h"

namespace tessaro {
namespace {

using LineHandler = void (ReportContext::*)(std::string_view);
using PlainHandler = void (ReportContext::*)();

// Each row sets exactly one of the two handlers. Dispatch tests withLine and otherwise calls
// withoutLine unchecked, so a row with neither would call through a null member pointer.
struct Command {
    std::string_view name;
    LineHandler withLine;
    PlainHandler withoutLine;
    // Font and Color leave this false, so dispatch starts no pending page for them.
    bool pageStartFirst;
};

// The commands in the order their names are compared.
constexpr std::array<Command, 20> kCommands{{
    {"Text", &ReportContext::DrawText, nullptr, true},
    {"FillRect", &ReportContext::DrawFilledRectangle, nullptr, true},
    {"FillRoundRect", &ReportContext::DrawFilledRoundRectangle, nullptr, true},
    {"Rect", &ReportContext::DrawRectangle, nullptr, true},
    {"RoundRect", &ReportContext::DrawRoundedRectangle, nullptr, true},
    {"Line", &ReportContext::DrawLine, nullptr, true},
    {"Font", &ReportContext::ChangeFont, nullptr, false},
    {"Color", &ReportContext::ChangeColor, nullptr, false},
    {"writeData", &ReportContext::WriteData, nullptr, false},
    {"Image", &ReportContext::DrawImage, nullptr, true},
    {"openPrinter", &ReportContext::OpenPrinterName, nullptr, false},
    {"openFile", &ReportContext::OpenFile, nullptr, false},
    {"openPDF", &ReportContext::OpenPdf, nullptr, false},
    {"PageBreak", nullptr, &ReportContext::PageBreak, false},
    {"closePrinter", nullptr, &ReportContext::ClosePrinterName, false},
    {"closePDF", nullptr, &ReportContext::ClosePdf, false},
    {"closeFile", nullptr, &ReportContext::CloseFile, false},
    {"closeBatch", &ReportContext::CloseBatch, nullptr, false},
    {"DownloadFile", &ReportContext::DownloadFile, nullptr, false},
    {"PDFReport", &ReportContext::PrintPDFReport, nullptr, false},
}};

// Bit n set: some command's name is n characters long. A line whose first field has another
// length (an unknown command, as a server may send thousands of) is passed over at once.
constexpr uint64_t kNameLengths = [] {
    uint64_t lengths = 0;
    // "Text" sets bit 4 and "PageBreak" bit 9; no name has six characters, so bit 6 stays clear.
    for (const Command& command : kCommands) lengths |= uint64_t{1} << command.name.size();
    return lengths;
}();
static_assert(kNameLengths >> 63 == 0, "a command's name is shorter than 63 characters");

}  // namespace

void DispatchCommand(ReportContext& context, std::string_view line) {
    // Field 1 runs up to the first "^"; no copy is needed to compare it.
    const std::string_view name = line.substr(0, line.find('^'));
    if (context.log.debugEnabled()) context.log.debug("Command = " + context.log.maskSecrets(line));

    // The size test must come first, because shifting a 64-bit value by 64 or more is undefined.
    // An empty name tests bit 0, which is clear, and returns here.
    if (name.size() >= 64 || (kNameLengths >> name.size() & 1) == 0) return;
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        try {
            // Inside the try, so a failure while starting a page is handled like one in the
            // command itself.
            if (command.pageStartFirst &&
                (context.printer().pagePending() || context.pdf().pagePending()))
                context.StartPendingPages();
            if (command.withLine)
                (context.*command.withLine)(line);
            else
                (context.*command.withoutLine)();
        } catch (const PdfError& error) {
            context.AbandonPdf(error);
        } catch (const std::bad_alloc&) {
            // Caught ahead of std::exception, its base class, which would otherwise take it.
            context.log.line("Out of memory while running command " + std::string(name) + "...");
        } catch (const std::exception& error) {
            context.log.line("Error in command " + std::string(name) + " : " +
                             context.log.maskSecrets(error.what()));
        }
        return;
    }
}

}  // namespace tessaro
