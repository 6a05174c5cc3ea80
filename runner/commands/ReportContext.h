#pragma once
// ReportContext: the state every command handler shares. One per run, owned by RunState.
// The handlers are its operations, one per command, each in the file of its command family
// beside this one; Dispatch.cpp's table names them all:
//   Printer.cpp       openPrinter, PageBreak, closePrinter, the page start
//   Text.cpp          Font, Text
//   Shapes.cpp        Color, Line, FillRect, Rect
//   RoundRect.cpp     FillRoundRect, RoundRect
//   Image.cpp         Image
//   PdfCommands.cpp   openPDF, closePDF
//   Hl7Commands.cpp   openFile, writeData, closeFile
//   Attachments.cpp   PDFReport, DownloadFile
//   BatchReceipt.cpp  closeBatch
// The devices they drive (render/, pdf/, files/, picture/) lie below and know nothing of it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "DeliveryRecorder.h"
#include "Geometry.h"
#include "Log.h"
#include "ParameterMap.h"
#include "RunOptionTable.h"
#include "commands/Sessions.h"
#include "files/Hl7File.h"
#include "server/DownloadTimeouts.h"
#include "system/OwnFiles.h"
#include "system/Result.h"
#include "system/Sandbox.h"

namespace tessaro {

// The devices of the folders below: only their names are needed here.
class PdfDocument;
struct PdfError;
class PrinterDevice;
struct PrintJobRequest;
class PrintStatus;

// Prints a downloaded PDF attachment file on a printer, as one job: gives the print
// system's id of the job (0 when it named none), or why the print system did not take it.
using PdfFileSubmitter =
    std::function<Result<int>(const std::string& printerName, const std::string& path)>;

// The devices and services of the outside world a run talks to, so that tests can put
// doubles in their place. DefaultRunDevices() (RunDevices.cpp) gives the real ones.
struct RunDevices {
    // A PrinterFactory (render/PrinterDevice.h).
    std::function<Result<std::unique_ptr<PrinterDevice>>(const PrintJobRequest& request, Log& log)>
        openPrinter;
    std::function<std::unique_ptr<PdfDocument>(Log&)> newPdfDocument;
    PdfFileSubmitter submitPdfFile;
    // Every wait of a run (RETRY, pauses between download attempts) goes through here.
    std::function<void(std::chrono::milliseconds)> pause;
    // The clock that time bounds are measured with; the steady clock when empty.
    Clock now;
    // What the print server says about queues and jobs; none: nothing is asked.
    std::shared_ptr<PrintStatus> printStatus;
    // How the run confines itself once its folders are settled; none: it is not confined.
    // Only the program itself confines its process (a test running a run in its own process
    // would confine the test program); DefaultRunDevices() leaves it empty.
    Confiner confine;
    // Fetches the picture of an Image command into path and returns its byte count (0 or an
    // error when nothing usable arrived). Empty: the verified download from the server, which
    // a run always uses; a harness serves pictures from memory through it.
    std::function<Result<uint64_t>(const std::string& url, const std::string& path, Log& log)>
        fetchPicture;
};

RunDevices DefaultRunDevices();

// The options of a run whose description file names no key.
const RunOptions& DefaultRunOptions();

class ReportContext {
public:
    // options are the run's, read by the handlers for the whole run; a context made without
    // them (tests, benchmarks) reads the defaults.
    ReportContext(Log& log, RunDevices devices, const RunOptions& options = DefaultRunOptions());
    ~ReportContext();
    ReportContext(const ReportContext&) = delete;
    ReportContext& operator=(const ReportContext&) = delete;

    // Command handlers taking the whole command line.
    void DrawText(std::string_view line);
    void DrawFilledRectangle(std::string_view line);
    void DrawFilledRoundRectangle(std::string_view line);
    void DrawRectangle(std::string_view line);
    void DrawRoundedRectangle(std::string_view line);
    void DrawLine(std::string_view line);
    void ChangeFont(std::string_view line);
    void ChangeColor(std::string_view line);
    void WriteData(std::string_view line);
    void DrawImage(std::string_view line);
    void OpenPrinterName(std::string_view line);
    void OpenFile(std::string_view line);
    void OpenPdf(std::string_view line);
    void CloseBatch(std::string_view line);
    void DownloadFile(std::string_view line);
    void PrintPDFReport(std::string_view line);
    // Command handlers without argument.
    void PageBreak();
    void ClosePrinterName();
    void ClosePdf();
    void CloseFile();

    // Starts the pending printer page and begins the pending PDF page.
    void StartPendingPages();

    // Called when the PDF writer threw: the open document is dropped without leaving a
    // file under its final name, and the run goes on.
    void AbandonPdf(const PdfError& error);
    // A run asked to stop: the open HL7 file, PDF file and print document are dropped, and
    // none of them is delivered.
    void AbandonOpenDocuments();

    // What the devices hold, for the run's statistics and for tests.
    const PrinterSession& printer() const { return printer_; }
    const PdfSession& pdf() const { return pdf_; }
    const Hl7File& hl7() const { return hl7_; }
    const RunCounters& counters() const { return counters_; }
    // Puts another PDF writer in place of the devices' one; no PDF file may be open.
    void usePdfWriter(std::unique_ptr<PdfDocument> writer);

    // The run's options, as the run description file gave them and the run made its folders.
    const RunOptions& options;
    // The parameters of the key file; none outside a run.
    const ParameterMap* parameters = nullptr;
    // How long a download (DownloadFile, PDFReport, Image) may take, by downloadDeadlineMinutes
    // and the run's clock.
    DownloadTimeouts downloadTimeouts() const;
    // The run's TLS settings and open connections, which every request of the run uses;
    // nothing until the key file is read (and in tests that make their own).
    const HttpConnections* http = nullptr;
    // Where the handlers report delivered items; a run without a journal keeps the recorder
    // that records nothing.
    DeliveryRecorder* journal = &recordsNothing_;
    // True once the run is asked to stop (SIGTERM, SIGINT); empty outside a run: never.
    std::function<bool()> stopAsked;
    bool stopping() const { return stopAsked && stopAsked(); }
    // The run's own files and the program's folder, which no name from the server may take.
    OwnFiles ownFiles;

    // Pi to 11 decimals, as the text angle conversion has always used it.
    static constexpr double kPi = 3.14159265359;

    Log& log;
    RunDevices devices;

private:
    // Once per queue and run: logs a queue that is stopped, not accepting jobs or unknown.
    void checkQueueReadiness(const std::string& printerName);

    DeliveryRecorder recordsNothing_;
    PrinterSession printer_;
    PdfSession pdf_;
    Hl7File hl7_;
    RunCounters counters_;
};

// Inline, as the handlers below the context's own library use it.
inline DownloadTimeouts ReportContext::downloadTimeouts() const {
    DownloadTimeouts timeouts;
    timeouts.deadline = std::chrono::minutes(options.downloadDeadlineMinutes);
    timeouts.now = devices.now;
    if (stopAsked) {
        // Once the run is asked to stop, the download's clock runs past its deadline, so it
        // makes no further attempt (its transfer at hand is ended by the HTTP session).
        if (stopAsked()) timeouts.deadline = std::chrono::milliseconds(0);
        timeouts.now = [clock = devices.now, stop = stopAsked, skip = timeouts.deadline] {
            const auto now = clock ? clock() : std::chrono::steady_clock::now();
            return stop() ? now + skip + std::chrono::seconds(1) : now;
        };
    }
    timeouts.connections = http;
    return timeouts;
}

}  // namespace tessaro
