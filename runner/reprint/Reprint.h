#pragma once
// Printing a kept document again, for the journal tool and the delivery history window: the
// document the print system was handed the first time, checked against the SHA-256 the
// journal recorded, with "Reprint of <date time of the first print>" drawn on every page, sent
// as one job whose name says which job it repeats, and recorded as a reprint row of its own
// linked to the original. A reprint is no run: it asks the report server nothing and counts
// in no run's statistics.
//
// The mark is drawn into a copy of the document rather than asked of the print system (its
// page-label option): only a queue with a PDF filter chain draws a page label, and a queue
// that takes the PDF as it is (a raw queue, a queue whose driver reads PDF itself) would
// print the reprint without any mark.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "journal/JournalStore.h"
#include "journal/PrintKeep.h"
#include "system/Result.h"

namespace tessaro {

class PrintStatus;
struct JobOutcome;

struct ReprintRequest {
    int64_t item = 0;                    // the printed document's journal row
    std::optional<std::string> printer;  // none: the queue it was first printed on
    int copies = 1;
    std::string account;  // who asks; CurrentAccount() for the person running the program
};

struct ReprintDone {
    int64_t reprint = 0;  // its row in the journal
    int jobId = 0;
    std::string printer;
    int copies = 1;
    int64_t originalJob = 0;
    std::string firstPrinted;  // local time, as the mark says
};

// What a reprint uses of the world; tests put their own parts in.
struct ReprintServices {
    // Sends the file as one job with that name and number of copies; its id, or why not.
    std::function<Result<int>(const std::string& printer, const std::string& title, int copies,
                              const std::string& path)>
        submit;
    std::shared_ptr<PrintStatus> status;
    WallClock clock;
    std::function<void(std::chrono::milliseconds)> pause;
    // The program that lays the mark over every page.
    std::string qpdf = "qpdf";
};
// The print server, qpdf from the PATH, the wall clock and a real sleep.
ReprintServices DefaultReprintServices();

// The most copies a reprint asks for.
inline constexpr int kMaxReprintCopies = 999;

// The journal's job state for what the print server says of a job ("completed", "aborted:
// <reason>", ...), the same for a run's jobs and a reprint's; also the end of the log line.
std::string JobStateText(const JobOutcome& outcome);

// The account of the person running this program (its user name, else its number).
std::string CurrentAccount();

// "Reprint of 2026-12-16 09:41:07": the mark on every page.
std::string ReprintMark(const std::string& firstPrinted);
// "Vastrel reprint of job 42": the reprint job's name.
std::string ReprintJobName(int64_t originalJob);

// Whether a printed row's document can be printed again, and until when, in a few words:
// "can be printed again until ...", "pruned on ... (kept until ...)", "not kept".
std::string ReprintAvailability(const std::optional<KeptDocument>& kept);

// The kept document of a printed row, or nothing (also for a journal from before keeping).
std::optional<KeptDocument> KeptDocumentOrNone(DeliveryJournal& journal, int64_t item);

// Prints the kept document of request.item again and records the reprint (a failed submission
// too, with why). The error is the message for the person asking: no such row, not a printed
// document, not kept, pruned (and when), missing or changed (its SHA-256 no longer matches),
// or why the print system did not take it.
Result<ReprintDone> PrintAgain(DeliveryJournal& journal, const ReprintRequest& request,
                               const ReprintServices& services);

// Follows the reprint's job until it has left the queue or wait has passed and records its
// end state; the state ("completed", "aborted: ...", "waiting", ...).
std::string FollowReprint(DeliveryJournal& journal, const ReprintDone& done,
                          const ReprintServices& services, std::chrono::seconds wait);

// Asks the print server once more about every reprint still waiting (as a run does for its
// own jobs at its start); calls say with a line for each one whose end is now known.
void RecheckWaitingReprints(DeliveryJournal& journal, PrintStatus& status,
                            const std::function<void(const std::string&)>& say);

}  // namespace tessaro
