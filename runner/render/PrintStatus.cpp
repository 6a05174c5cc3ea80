#include "render/PrintStatus.h"

#include "render/CupsJob.h"

#include <cups/cups.h>

#include "render/PrintServer.h"

namespace tessaro {
namespace {

struct Response {
    ipp_t* ipp;
    ~Response() { ippDelete(ipp); }
};

// The keywords of a multi-valued attribute, "none" left out, comma separated.
std::string Keywords(ipp_t* response, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    std::string text;
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        if (!value || std::string(value) == "none") continue;
        if (!text.empty()) text += ", ";
        text += value;
    }
    return text;
}

class CupsPrintStatus final : public PrintStatus {
public:
    QueueReadiness queue(const std::string& printerName) override {
        QueueReadiness result;
        const std::string name = SplitQueueName(printerName).printer;
        PrintServerConnection connection;
        if (!connection.http) {
            result.error = PrintServerUnreachable();
            return result;
        }
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", name.c_str());
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        static const char* const kAttributes[] = {"printer-state", "printer-is-accepting-jobs",
                                                  "printer-state-reasons"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3,
                      nullptr, kAttributes);
        Response response{cupsDoRequest(connection.http, request, "/")};
        if (!response.ipp || ippGetStatusCode(response.ipp) > IPP_STATUS_OK_CONFLICTING) {
            result.error = PrintServerLastError();
            return result;
        }
        result.known = true;
        ipp_attribute_t* state = ippFindAttribute(response.ipp, "printer-state", IPP_TAG_ENUM);
        result.stopped = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
        ipp_attribute_t* accepting =
            ippFindAttribute(response.ipp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        result.accepting = !accepting || ippGetBoolean(accepting, 0);
        result.reasons = Keywords(response.ipp, "printer-state-reasons");
        return result;
    }

    JobOutcome job(int jobId) override {
        JobOutcome result;
        PrintServerConnection connection;
        if (!connection.http) {
            result.reason = PrintServerUnreachable();
            return result;
        }
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/");
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        static const char* const kAttributes[] = {"job-state", "job-state-reasons",
                                                  "job-printer-state-message"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3,
                      nullptr, kAttributes);
        Response response{cupsDoRequest(connection.http, request, "/")};
        if (!response.ipp || ippGetStatusCode(response.ipp) > IPP_STATUS_OK_CONFLICTING) {
            result.reason = PrintServerLastError();
            return result;
        }
        ipp_attribute_t* state = ippFindAttribute(response.ipp, "job-state", IPP_TAG_ENUM);
        if (!state) return result;
        switch (ippGetInteger(state, 0)) {
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_HELD:
        case IPP_JSTATE_PROCESSING:
        case IPP_JSTATE_STOPPED:
            // Stopped by the server or an operator; it may still go on.
            result.phase = JobPhase::Waiting;
            break;
        case IPP_JSTATE_ABORTED:
            result.phase = JobPhase::Aborted;
            break;
        case IPP_JSTATE_CANCELED:
            result.phase = JobPhase::Canceled;
            break;
        case IPP_JSTATE_COMPLETED:
            result.phase = JobPhase::Completed;
            break;
        default:
            break;
        }
        result.reason = Keywords(response.ipp, "job-state-reasons");
        ipp_attribute_t* message =
            ippFindAttribute(response.ipp, "job-printer-state-message", IPP_TAG_TEXT);
        if (message && ippGetString(message, 0, nullptr) && *ippGetString(message, 0, nullptr))
            result.reason += (result.reason.empty() ? "" : ", ") +
                             std::string(ippGetString(message, 0, nullptr));
        return result;
    }
};

}  // namespace

std::shared_ptr<PrintStatus> NewCupsPrintStatus() { return std::make_shared<CupsPrintStatus>(); }

}  // namespace tessaro
