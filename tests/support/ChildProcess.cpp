/*
 * Runs programs with fork and execve and reports how they ended. ChildProcess::start prepares
 * arguments, environment and pipes, forks, and waits on a second pipe until the new program runs
 * or an errno arrives. From then on pid_ stands for a child not yet reaped and out_ for the
 * reading end of its output. Reaping through wait, waitFor or kill clears pid_, after which the
 * object can start another child. With piped output, read to the end before waiting, or a full
 * pipe can block the child.
 */
#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "TestFiles.h"

extern char** environ;

namespace tessaro::testing {
namespace {

// This process's environment without the named variables, then the added entries.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool left = false;
        // The '=' belongs to the comparison: unsetting "HOME" drops "HOME=/root" but keeps
        // "HOMEDIR=/x".
        for (const std::string& name : options.unsetVariables)
            if (text.rfind(name + "=", 0) == 0) left = true;
        if (!left) environment.push_back(text);
    }
    // Added entries are not compared with the kept ones, so to replace an inherited variable a
    // caller names it in without as well as in with.
    environment.insert(environment.end(), options.addVariables.begin(), options.addVariables.end());
    return environment;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the exec.
// execve finds the end of the list by the null pointer.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// An exit with status 2 gives code 2 and signal 0; an end by SIGKILL gives code -1 and signal 9.
ChildEnd EndOf(int status) {
    ChildEnd end;
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// In the child between fork and exec: only calls that are safe after a fork in a program
// with threads. An errno written to report tells the parent why the child never ran.
[[noreturn]] void BecomeChild(char* const* argv, char* const* envp, const ChildOptions& options,
                              pid_t parent, int outputEnd, int report) {
    // errno is copied first because write may change it. _exit leaves out the exit handlers and
    // stream buffers inherited from the parent, which would otherwise run or be written twice.
    const auto fail = [report] {
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    };
    if (options.parentDeathSignal) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the signal was asked for.
        if (::getppid() != parent) ::_exit(127);
    }
    // The folder changes before any file is opened, so relative output paths and a relative
    // program path are taken from the new folder.
    if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) fail();
    if (options.inputFromNull) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) fail();
        ::close(in);
    }
    if (options.outputPipe) {
        // The copy made by dup2 lacks the close-on-exec flag, so it stays open in the new program
        // while the original pipe ends close.
        if (::dup2(outputEnd, STDOUT_FILENO) < 0) fail();
        if (options.errorsToPipe && ::dup2(outputEnd, STDERR_FILENO) < 0) fail();
    } else if (!options.outputFile.empty()) {
        const int out = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) fail();
        ::close(out);
    }
    // Coming after the standard output block, this overrides where that block sent standard error;
    // discarding, which follows, overrides both.
    if (!options.errorFile.empty()) {
        const int error = ::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (error < 0 || ::dup2(error, STDERR_FILENO) < 0) fail();
        ::close(error);
    }
    if (options.errorsDiscarded) {
        const int none = ::open("/dev/null", O_WRONLY);
        if (none < 0 || ::dup2(none, STDERR_FILENO) < 0) fail();
        ::close(none);
    }
    ::execve(argv[0], argv, envp);
    fail();
    ::_exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() {
    kill();
    if (out_ >= 0) ::close(out_);
}

bool ChildProcess::start(const std::vector<std::string>& args, const ChildOptions& options) {
    if (args.empty() || pid_ > 0) return false;
    // Everything the child needs is made before the fork.
    std::vector<std::string> argTexts = args;
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (!options.unsetVariables.empty() || !options.addVariables.empty()) {
        environment = ChildEnvironment(options);
        envp = Pointers(environment);
        childEnvironment = envp.data();
    }
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of other children. One that held the writing end would keep
    // readAll waiting after this child has gone.
    if (options.outputPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    // Closed by a successful exec; an errno arrives through it when the start failed.
    int reportFds[2] = {-1, -1};
    if (::pipe2(reportFds, O_CLOEXEC) != 0) {
        if (options.outputPipe) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        BecomeChild(argv.data(), childEnvironment, options, parent, pipeFds[1], reportFds[1]);
    ::close(reportFds[1]);
    // The parent gives up its own writing end, or its reads would never come to an end.
    if (options.outputPipe) ::close(pipeFds[1]);
    int error = 0;
    ssize_t got = -1;
    // Blocks until the exec closes the pipe (0 bytes) or the child reports an errno (the size of
    // an int). A failed fork skips the read and leaves got at -1.
    while (pid > 0 && (got = ::read(reportFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(reportFds[0]);
    const bool started = pid > 0 && got == 0;
    // A child that reported an error is reaped here, as pid_ is not set for it and nothing else
    // would collect it.
    if (pid > 0 && !started) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (options.outputPipe) {
        if (started)
            out_ = pipeFds[0];
        else
            ::close(pipeFds[0]);
    }
    if (!started) return false;
    pid_ = pid;
    return true;
}

// Reads one byte at a time so that nothing after the line end is taken from the pipe: a later
// readAll gets the rest complete.
std::string ChildProcess::readLine() {
    std::string line;
    char c;
    while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

std::string ChildProcess::readAll() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    return all;
}

bool ChildProcess::signal(int number) { return pid_ > 0 && ::kill(pid_, number) == 0; }

ChildEnd ChildProcess::wait() {
    int status = 0;
    pid_t ended = -1;
    while (pid_ > 0 && (ended = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool reaped = pid_ > 0 && ended == pid_;
    // The number is forgotten even when waitpid failed, since the system may give it to another
    // process that signal or kill would then hit.
    pid_ = -1;
    return reaped ? EndOf(status) : ChildEnd{};
}

std::optional<ChildEnd> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    // Looked at once even with no time given, so that a zero limit asks "has it ended?".
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child runs, so only its own number means that
        // it was reaped.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return EndOf(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// A child that has ended but was not yet reaped keeps its real end: the signal has no effect on it
// and wait returns the status it left.
std::optional<ChildEnd> ChildProcess::kill() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGKILL);
    return wait();
}

// Also -1 when the program could not be started, and output is then left as it was.
int RunProgram(const std::vector<std::string>& args, const std::string& outputFile,
               std::string& output) {
    ChildProcess child;
    if (!child.start(args, ChildOptions().outputInto(outputFile))) return -1;
    const ChildEnd end = child.wait();
    output = ReadFile(outputFile);
    return end.code;
}

}  // namespace tessaro::testing
