#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
        for (const std::string& name : options.unsetVariables)
            if (text.rfind(name + "=", 0) == 0) left = true;
        if (!left) environment.push_back(text);
    }
    environment.insert(environment.end(), options.addVariables.begin(), options.addVariables.end());
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

ChildEnd EndOf(int status) {
    ChildEnd end;
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace

ChildProcess::~ChildProcess() {
    kill();
    if (out_ >= 0) ::close(out_);
}

bool ChildProcess::start(const std::vector<std::string>& args, const ChildOptions& options) {
    if (args.empty() || pid_ > 0) return false;
    int pipeFds[2] = {-1, -1};
    if (options.outputPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    if (options.outputPipe) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (options.errorsToPipe)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    } else if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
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
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), childEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    if (options.outputPipe) {
        ::close(pipeFds[1]);
        if (error != 0)
            ::close(pipeFds[0]);
        else
            out_ = pipeFds[0];
    }
    if (error != 0) return false;
    pid_ = pid;
    return true;
}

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
    pid_ = -1;
    return reaped ? EndOf(status) : ChildEnd{};
}

std::optional<ChildEnd> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return EndOf(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::optional<ChildEnd> ChildProcess::kill() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGKILL);
    return wait();
}

int RunProgram(const std::vector<std::string>& args, const std::string& outputFile,
               std::string& output) {
    ChildProcess child;
    if (!child.start(args, ChildOptions().outputInto(outputFile))) return -1;
    const ChildEnd end = child.wait();
    output = ReadFile(outputFile);
    return end.code;
}

}  // namespace tessaro::testing
