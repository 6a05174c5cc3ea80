#pragma once
// The run's steps around the delivery journal. They take the whole run, so they sit with the
// run sequence: the journal below knows nothing of the run's state, and the print job
// outcomes are read through the print status interface.

#include <string>

#include "RunOptionTable.h"

namespace tessaro {

struct RunState;

// Opens the run's journal (option journalFile, else journal.sqlite in the spool folder) and
// hands it to the command handlers.
void OpenRunJournal(RunState& state);
// The journal file the run uses: journalFile, or journal.sqlite in the spool folder.
std::string RunJournalPath(const RunOptions& options);
// Writes the run's end, exit status and statistics.
void FinishRunJournal(RunState& state, int exitStatus, double seconds);
// Follows the run's jobs until each has left the queue or printWaitSeconds have passed.
void FollowPrintJobs(RunState& state);
// Updates the journal rows of jobs earlier runs left waiting.
void RecheckWaitingJobs(RunState& state);

// How often waiting jobs are asked about: after the first step, each step twice the one
// before, up to the longest. The run ends only once its last job has left the queue, which at
// the end of a batch is often a few milliseconds after the first round, and a round costs one
// request per queue on the run's open connection to the print server: short steps keep the
// run from waiting on after its last job has printed.
inline constexpr int kPrintJobFirstPollMilliseconds = 10;
inline constexpr int kPrintJobPollMilliseconds = 100;

}  // namespace tessaro
