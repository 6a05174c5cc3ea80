#pragma once
// SIGTERM and SIGINT (a service stopped, a shutdown, Ctrl-C) as a request to stop the run:
// while a StopSignals is active the two signals are blocked and wait in a signalfd, so the
// run sees them between its steps, ends the command at hand, removes its working files and
// ends as a run does, instead of dying with them on disk.

#include <signal.h>
#include <time.h>

#include <chrono>

#include "system/CoarseTick.h"
#include "system/UniqueFd.h"

namespace tessaro {

class StopSignals {
public:
    StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() { end(); }

    // Blocks the two signals in the calling thread (threads started later inherit that) and
    // opens the signalfd. Called before any thread of the run starts.
    void begin();
    // Restores the signal mask; a stop signal still waiting then acts as usual.
    void end();

    // True once one of the signals has arrived (it is taken from the signalfd); it stays
    // true. A signal is seen within a tick of the coarse clock (a few milliseconds) of its
    // arrival: calls in between answer from the last look.
    bool asked();
    // The signal that asked (0 while none).
    int signal() const { return signal_; }

private:
    // Reads the signalfd now.
    bool look();

    UniqueFd fd_;
    CoarseTick tick_;
    sigset_t previous_{};
    bool active_ = false;
    int signal_ = 0;
};

// The signals that ask a run to stop.
sigset_t StopSignalSet();

// Waits for duration, or less when a stop signal arrives while the stop signals are
// blocked (a StopSignals is active): the signal then stays waiting for the run to see. With
// the signals not blocked, a plain sleep.
void PauseUnlessStopped(std::chrono::milliseconds duration);

// The name of a stop signal for the log ("SIGTERM", "SIGINT").
const char* StopSignalName(int signal);

}  // namespace tessaro
