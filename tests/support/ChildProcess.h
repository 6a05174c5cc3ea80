#pragma once
// A program of the build (or any other) run as a child process, as a user would start it:
// its arguments and environment, where its output goes, waiting for its end with or without
// a time limit, and a kill that always reaps it. Every process the tests start (the runner,
// the tools, a private print scheduler, command-line tools through RunTool) starts here.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::testing {

// Where the child's output goes and what it finds around it; each setter returns the options,
// so that a call names only what differs: ChildOptions().outputInto(file).workIn(folder).
struct ChildOptions {
    // Standard output and standard error together into this file (created or emptied).
    ChildOptions& outputInto(std::string file) {
        outputFile = std::move(file);
        return *this;
    }
    // Standard output through a pipe (readLine, readAll), standard error too when withErrors.
    ChildOptions& outputThroughPipe(bool withErrors) {
        outputPipe = true;
        errorsToPipe = withErrors;
        return *this;
    }
    // Standard error alone into this file (created or emptied), whatever standard output does.
    ChildOptions& errorsInto(std::string file) {
        errorFile = std::move(file);
        return *this;
    }
    // Standard error into /dev/null (for output that is parsed or binary).
    ChildOptions& discardErrors() {
        errorsDiscarded = true;
        return *this;
    }
    // Standard input from /dev/null instead of this process's.
    ChildOptions& nothingToRead() {
        inputFromNull = true;
        return *this;
    }
    // The child gets SIGTERM when this process ends, so that a server started for a test
    // does not outlive a test program that crashes.
    ChildOptions& endWithParent() {
        parentDeathSignal = true;
        return *this;
    }
    // The child's working folder.
    ChildOptions& workIn(std::string folder) {
        workingFolder = std::move(folder);
        return *this;
    }
    // Leaves a variable of this process's environment out of the child's.
    ChildOptions& without(std::string name) {
        unsetVariables.push_back(std::move(name));
        return *this;
    }
    // Adds NAME=value entries to the child's environment.
    ChildOptions& with(const std::vector<std::string>& entries) {
        addVariables.insert(addVariables.end(), entries.begin(), entries.end());
        return *this;
    }

    // Without outputFile or outputPipe both outputs are this process's.
    std::string outputFile;
    bool outputPipe = false;
    bool errorsToPipe = false;
    std::string errorFile;
    bool errorsDiscarded = false;
    bool inputFromNull = false;
    bool parentDeathSignal = false;
    std::string workingFolder;  // empty: this process's
    std::vector<std::string> unsetVariables;
    std::vector<std::string> addVariables;
};

// How a child ended.
struct ChildEnd {
    int code = -1;   // its exit status, -1 when it did not exit normally
    int signal = 0;  // the signal that ended it, 0 when it exited
    bool exited() const { return signal == 0 && code >= 0; }
    bool signalled() const { return signal != 0; }
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // a child still running is killed and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] (a path, not searched) with args; false when it cannot be started.
    bool start(const std::vector<std::string>& args, const ChildOptions& options = {});

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Its standard output through the pipe: the next line without its line end, or all
    // that is left until the child closes it.
    std::string readLine();
    std::string readAll();

    // Sends a signal; true when it was delivered.
    bool signal(int number);
    // Waits for its end.
    ChildEnd wait();
    // Waits at most limit; nothing when it is still running then (it is left running).
    std::optional<ChildEnd> waitFor(std::chrono::milliseconds limit);
    // SIGKILL and reap; nothing when no child runs.
    std::optional<ChildEnd> kill();

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Runs a program to its end with standard output and error in outputFile; its exit status
// (-1 when it did not exit normally) and, in output, what it wrote.
int RunProgram(const std::vector<std::string>& args, const std::string& outputFile,
               std::string& output);

}  // namespace tessaro::testing
