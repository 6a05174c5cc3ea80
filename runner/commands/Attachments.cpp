// PDFReport and DownloadFile: files the server hands over by URL instead of drawing
// commands.

#include "commands/Attachments.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "files/BinaryDownload.h"
#include "pdf/PdfReader.h"
#include "system/Beneath.h"
#include "system/Files.h"

namespace tessaro {

Result<int> PrintPdfFile(const std::string& printerName, const std::string& path, Log& log,
                         const PdfFileSubmitter& submit) {
    // Read without any password: an owner password would grant every permission.
    const Result<PdfFileFacts> facts = ReadPdfFacts(path);
    if (!facts) {
        log.line("Could not laod PDF file");
        // A reader that is missing or refused is the site's to mend, not the server's
        // file: the log says so plainly.
        if (IsPdfReaderFailure(facts.error()))
            log.line("The PDF file is refused: " + facts.error().message);
        else
            log.debug("  " + facts.error().message);
        return Error{facts.error().message, kPdfNotLoaded};
    }
    if (facts->locked || !facts->printable) {
        log.line("Not allowed to print this PDF file");
        return Error{facts->locked ? "the file needs a password" : "printing is not permitted",
                     kPdfPrintNotPermitted};
    }
    const std::string printer = printerName.substr(0, kMaxPdfPrinterName);
    const Result<int> submission =
        submit ? submit(printer, path) : Result<int>(Error{"no PDF printing available"});
    if (!submission) {
        log.line("Printing PDF Failed");
        log.debug("  " + submission.error().message);
        return Error{submission.error().message, kPdfPrintFailed};
    }
    return *submission;
}

void ReportContext::PrintPDFReport(std::string_view line) {
    if (options.format.find('R') == std::string::npos) return;
    log.debug("Beginning PrintPDFReport...");
    if (printer_.documentOpen()) ClosePrinterName();

    // A unique name in the spool folder: the reserved file makes way for the same name
    // with ".PDF" appended.
    const Result<UniqueFile> reserved = CreateUniqueFile(options.spoolFileDirectory, "PDF");
    if (!reserved) {
        log.line("Could not create a temporary file in " + options.spoolFileDirectory +
                 " : the PDF attachment is not printed...");
        return;
    }
    ::unlink(reserved->name.c_str());
    const std::string pdfPath = reserved->name + ".PDF";

    const std::string url = GetField(line, '^', 2);
    const uint32_t expected = ParseCrc32(GetField(line, '^', 3));
    ContentDigest accepted;
    const Result<uint64_t> downloaded = DownloadBinaryFile(
        url, pdfPath, expected, log, devices.pause, downloadTimeouts(), Durability::Synced,
        &accepted);
    // The journal and the debug line count what was accepted: nothing when the download failed.
    const uint64_t bytes = downloaded ? *downloaded : 0;
    log.debug("Finished DownloadFile...byteCount = " + std::to_string(bytes));
    if (!downloaded) {
        log.line("Did not successfully download the PDF atatchment...");
        // An empty body without a CRC still left an (empty) file.
        ::unlink(pdfPath.c_str());
        journal->AttachmentHandled(url, options.printerName, pdfPath, expected, 0, 0,
                                   options.copies, {}, accepted);
        return;
    }
    checkQueueReadiness(options.printerName);
    int printed = 0;
    // One job per copy; the ones the print system accepted are followed to their end.
    std::vector<int> jobs;
    for (int copy = 0; copy < options.copies; ++copy) {
        const Result<int> job =
            PrintPdfFile(options.printerName, pdfPath, log, devices.submitPdfFile);
        if (!job) continue;
        ++printed;
        if (*job > 0) jobs.push_back(*job);
    }
    journal->AttachmentHandled(url, options.printerName, pdfPath, expected, bytes, printed,
                               options.copies, jobs, accepted);
    ::unlink(pdfPath.c_str());
}

void ReportContext::DownloadFile(std::string_view line) {
    log.debug("Beginning DownloadFile...");
    const std::string url = GetField(line, '^', 2);
    const std::string path = GetField(line, '^', 3);
    const uint32_t expected = ParseCrc32(GetField(line, '^', 4));
    Result<uint64_t> downloaded = Error{"not requested"};
    ContentDigest accepted;
    // The server names the path; it may not point outside the folder the runner works in,
    // nor lead anywhere through a symbolic link in it.
    if (HasControlBytes(path)) {
        log.line("Refusing download path with control characters: " +
                 log.maskSecrets(VisibleName(path)));
    } else if (!StaysInsideFolder(path)) {
        log.line("Refusing download path outside the working folder: " + log.maskSecrets(path));
    } else {
        const Result<UniqueFd> working = OpenFolder(".");
        const Result<PlaceBeneath> place =
            working ? ResolveBeneath(working->get(), path) : Result<PlaceBeneath>(working.error());
        if (!place && (place.error().code == ELOOP || place.error().code == EXDEV))
            log.line("Refusing download path that leads through a symbolic link: " +
                     log.maskSecrets(path));
        else if (!place)
            log.line("Cannot create a file in the folder of " + log.maskSecrets(path) +
                     " : nothing is downloaded...");
        else if (const std::string taken = ownFiles.claimedBy(place->folder.get(), place->name);
                 !taken.empty())
            log.line("Refusing download path " + path + ": " + taken + ".");
        else
            downloaded = DownloadBinaryFileAt(url, place->folder.get(), place->name,
                                         log.maskSecrets(path), expected, log, devices.pause,
                                         downloadTimeouts(), Durability::Synced, &accepted);
    }
    if (!downloaded) log.line("Did not successfully download the attachment...");
    journal->FileDownloaded(url, path, expected, downloaded ? *downloaded : 0, accepted);
    log.debug("Finished DownloadFile...");
}

}  // namespace tessaro
