#pragma once
// What the command handlers tell the delivery journal, each at the moment an item is final:
// the file has its final name, the print system took the job, the server answered the
// receipt. A written file comes with the digest its writer computed of the bytes it wrote,
// so that nothing is read back to record it. The base class records nothing; it is what a run without a journal holds.
// Implementations never throw and never stop the run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system/ContentDigest.h"

namespace tessaro {

// A copy of a print document's bytes, taken as they go to the print system, so that the
// document can be printed again. Writing never fails the print: a copy that cannot be made
// is simply not kept.
class KeptCopy {
public:
    virtual ~KeptCopy() = default;
    virtual void write(const unsigned char* data, size_t size) = 0;
};

class DeliveryRecorder {
public:
    virtual ~DeliveryRecorder() = default;

    // A print document the print system accepted as job jobId on printer, with the copy of
    // its whole document that KeepPrintDocument gave for it (nullptr: none).
    virtual void PrintJobAccepted(const std::string& /*printer*/, int /*jobId*/, int /*pages*/,
                                  int /*copies*/, std::unique_ptr<KeptCopy> /*kept*/) {}
    // A print document written into an output file (print to file), now under its name.
    virtual void PrintFileWritten(const std::string& /*path*/, int /*pages*/,
                                  const ContentDigest& /*written*/) {}
    // A PDF file under its final name, with its pages when the writer knows them (else -1).
    virtual void PdfFileWritten(const std::string& /*path*/, int /*pages*/,
                                const ContentDigest& /*written*/) {}
    // An HL7 file under its final name.
    virtual void Hl7FileWritten(const std::string& /*path*/, const ContentDigest& /*written*/) {}
    // DownloadFile: bytes is the accepted byte count, 0 when nothing was accepted; accepted
    // is the accepted attempt's digest.
    virtual void FileDownloaded(const std::string& /*url*/, const std::string& /*path*/,
                                uint32_t /*crcAsked*/, uint64_t /*bytes*/,
                                const ContentDigest& /*accepted*/) {}
    // PDFReport: the attachment at path (still there) printed copiesPrinted times of copies;
    // jobIds are the print system's ids of the accepted jobs (one per copy) that it named;
    // accepted is the digest of the downloaded attachment.
    virtual void AttachmentHandled(const std::string& /*url*/, const std::string& /*printer*/,
                                   const std::string& /*path*/, uint32_t /*crcAsked*/,
                                   uint64_t /*bytes*/, int /*copiesPrinted*/, int /*copies*/,
                                   const std::vector<int>& /*jobIds*/,
                                   const ContentDigest& /*accepted*/) {}
    // A picture of the Image command: its byte count and what drawing it found ("decoded",
    // "refused: <why>", "not downloaded", ...).
    virtual void PictureFetched(const std::string& /*url*/, uint64_t /*bytes*/,
                                const std::string& /*outcome*/) {}
    // A copy for the print document about to go to the print system; nullptr when printed
    // documents are not kept.
    virtual std::unique_ptr<KeptCopy> KeepPrintDocument() { return nullptr; }
    // closeBatch after its last request.
    virtual void BatchReceiptSent(const std::string& /*batchId*/, int /*requests*/,
                                  const std::string& /*answer*/) {}
};

}  // namespace tessaro
