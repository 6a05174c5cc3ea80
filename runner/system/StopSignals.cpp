#include "system/StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tessaro {

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

const char* StopSignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "a stop signal";
    }
}

void StopSignals::begin() {
    if (active_) return;
    const sigset_t set = StopSignalSet();
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous_) != 0) return;
    fd_ = UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    active_ = true;
}

void StopSignals::end() {
    if (!active_) return;
    // A signal that came after the last look is taken too: the run has ended as it should.
    look();
    fd_.reset();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    active_ = false;
}

bool StopSignals::asked() {
    if (signal_ != 0) return true;
    if (!fd_) return false;
    // The run asks between every two command lines, and each look is a system call (a few
    // microseconds under the sandbox's filter, more than a line costs): it looks at most once
    // per tick of the coarse clock, a few milliseconds, which no one waiting for a stop notices.
    return tick_.moved() && look();
}

bool StopSignals::look() {
    if (signal_ != 0) return true;
    if (!fd_) return false;
    signalfd_siginfo info{};
    if (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        signal_ = static_cast<int>(info.ssi_signo);
    return signal_ != 0;
}

void PauseUnlessStopped(std::chrono::milliseconds duration) {
    const sigset_t set = StopSignalSet();
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 ||
        sigismember(&blocked, SIGTERM) != 1 || sigismember(&blocked, SIGINT) != 1) {
        std::this_thread::sleep_for(duration);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        siginfo_t info{};
        const int got = ::sigtimedwait(&set, &info, &wait);
        if (got > 0) {
            // Taken from the pending signals by the wait: made pending again, for the run's
            // StopSignals to find.
            ::pthread_kill(::pthread_self(), got);
            return;
        }
        if (errno == EAGAIN) return;  // the whole time has passed
        // EINTR: another signal came; wait on for the rest.
    }
}

}  // namespace tessaro
