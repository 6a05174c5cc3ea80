// closeBatch: the receipt for a batch, repeated until the server confirms it.

#include "commands/BatchReceipt.h"

#include "commands/ReportContext.h"
#include "fields/Fields.h"
#include "server/CommandDownload.h"
#include "server/HttpSession.h"

namespace tessaro {
namespace {

// Internet error messages are cut to this length in the log.
constexpr size_t kMaxErrorText = 9999;

}  // namespace

std::string FetchUrlToText(const std::string& url, Log& log, size_t maxBytes,
                           const HttpConnections* connections) {
    FetchSetup setup;
    setup.connections = connections;
    setup.connect = setup.receive = setup.send = kReceiptTimeout;
    // Only the start of the answer is compared; a longer one is dropped there.
    TextBodySink body(maxBytes);
    const Fetched fetched = Fetch(url, body, setup);
    if (body.cut())
        log.line("The batch receipt answer is longer than " + std::to_string(maxBytes) +
                 " bytes (maxReceiptKB): only its start is read.");
    if (!fetched.transfer)
        log.line("Error downloading data : " + TransferFailureText(fetched, kMaxErrorText));
    return std::move(body.text());
}

void ReportContext::CloseBatch(std::string_view line) {
    log.debug("Closing batch....");
    std::string url;
    if (parameters) LookupParameter(*parameters, "receiptURL", url);
    // The receipt address is the server's own; it is never written to the log.
    url += "&batch=" + EncodeQueryValue(GetField(line, '^', 2));
    const size_t maxReceiptBytes = static_cast<size_t>(options.maxReceiptKB) << 10;
    std::string body = FetchUrlToText(url, log, maxReceiptBytes, http);
    int requests = 1;
    for (int repeat = 1; repeat < kMaxReceiptRequests; ++repeat) {
        if (body.find("confirm") != std::string::npos) break;
        log.debug("Trying to submit batch receipt again...");
        body = FetchUrlToText(url, log, maxReceiptBytes, http);
        ++requests;
    }
    journal->BatchReceiptSent(GetField(line, '^', 2), requests, body);
    log.debug("Finished CloseBatch function...");
}

}  // namespace tessaro
