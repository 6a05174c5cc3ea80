#include "commands/ReportContext.h"

#include "pdf/PdfDocument.h"
#include "pdf/PdfReader.h"
#include "render/PrintStatus.h"
#include "render/PrinterDevice.h"
#include "system/Paths.h"

namespace tessaro {

const RunOptions& DefaultRunOptions() {
    static const RunOptions defaults;
    return defaults;
}

ReportContext::ReportContext(Log& log, RunDevices devices, const RunOptions& options)
    : options(options),
      log(log),
      devices(std::move(devices)),
      pdf_(this->devices.newPdfDocument ? this->devices.newPdfDocument(log) : nullptr) {
    // The print server's session tells this run's log when it had to connect again.
    if (this->devices.printStatus) this->devices.printStatus->logTo(&log);
    // The program and the PDF reader module it loads live there; nothing the server names
    // may land beside them.
    if (const std::string program = ProgramFolder(); !program.empty()) {
        ownFiles.addTree(program, "the program's folder");
        ownFiles.addFile(JoinPath(program, kPdfReaderModuleName), "the PDF reader module");
    }
}

// A PDF document still open is not completed: no file appears under its name. A print
// document still open is abandoned with its device; an HL7 file keeps its working name.
ReportContext::~ReportContext() {
    if (devices.printStatus) devices.printStatus->logTo(nullptr);
}

void ReportContext::usePdfWriter(std::unique_ptr<PdfDocument> writer) {
    pdf_.useWriter(std::move(writer));
}

void ReportContext::AbandonOpenDocuments() {
    if (hl7_.isOpen()) hl7_.discard();
    pdf_.abandon();
    printer_.abandon();
}

}  // namespace tessaro
