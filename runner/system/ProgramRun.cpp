#include "system/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "system/UniqueFd.h"

extern char** environ;

namespace tessaro {

namespace {

// The parent's end of a captured stream and what came through it so far.
struct Capture {
    UniqueFd fd;
    std::string* text = nullptr;
};

// The spawn's file actions and attributes, released however the start goes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Wires the child's stream target to /dev/null or to a new pipe whose reading end goes to
// capture. The pipe's ends are closed on exec; the child's copy made by dup2 is not.
Result<UniqueFd> PrepareStream(SpawnSetup& setup, ProgramRun::Stream stream, int target,
                               Capture& capture) {
    if (stream == ProgramRun::Stream::Discard) {
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
        return UniqueFd();
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return LastSystemError();
    capture.fd = UniqueFd(ends[0]);
    posix_spawn_file_actions_adddup2(&setup.actions, ends[1], target);
    return UniqueFd(ends[1]);
}

// Reads the captured streams until the program closed them all, keeping up to limit bytes
// of each.
void ReadCaptures(Capture* captures, size_t count, size_t limit) {
    char buffer[16384];
    for (;;) {
        pollfd waiting[2];
        Capture* owners[2];
        nfds_t open = 0;
        for (size_t i = 0; i < count; ++i) {
            if (!captures[i].fd) continue;
            waiting[open] = pollfd{captures[i].fd.get(), POLLIN, 0};
            owners[open++] = &captures[i];
        }
        if (open == 0) return;
        if (::poll(waiting, open, -1) < 0) {
            if (errno == EINTR) continue;
            // Closed, so that a program writing on does not wait for a reader forever.
            for (size_t i = 0; i < count; ++i) captures[i].fd.reset();
            return;
        }
        for (nfds_t i = 0; i < open; ++i) {
            if (waiting[i].revents == 0) continue;
            const ssize_t got = ::read(waiting[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                owners[i]->fd.reset();
                continue;
            }
            std::string& text = *owners[i]->text;
            if (text.size() < limit)
                text.append(buffer, std::min(static_cast<size_t>(got), limit - text.size()));
        }
    }
}

}  // namespace

Result<ProgramEnd> RunProgram(const ProgramRun& run) {
    ProgramEnd end;
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    Capture captures[2];
    captures[0].text = &end.output;
    captures[1].text = &end.errors;
    Result<UniqueFd> outputEnd = PrepareStream(setup, run.output, STDOUT_FILENO, captures[0]);
    if (!outputEnd) return outputEnd.error();
    Result<UniqueFd> errorsEnd = PrepareStream(setup, run.errors, STDERR_FILENO, captures[1]);
    if (!errorsEnd) return errorsEnd.error();

    // The program starts as if from a fresh shell: signals this process blocks (to read them
    // from a descriptor) or ignores would otherwise stay blocked or ignored in it.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words;
    words.reserve(run.arguments.size() + 1);
    words.push_back(run.program);
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, run.program.c_str(), &setup.actions, &setup.attributes,
                                     argv.data(), environ);
    // The child has its copies: with these closed, the captures end when the program does.
    outputEnd->reset();
    errorsEnd->reset();
    if (spawned != 0) return SystemError(spawned);

    ReadCaptures(captures, 2, run.captureLimit);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return LastSystemError();
    end.exited = WIFEXITED(status);
    if (end.exited) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace tessaro
