#pragma once
// Starting another program and waiting for it: the one way the runner's libraries (and the
// benchmarks) start a process. The program reads nothing (its input is /dev/null), its
// output and error output are thrown away or captured, and the call returns once it ended.

#include <cstddef>
#include <string>
#include <vector>

#include "system/Result.h"

namespace tessaro {

struct ProgramRun {
    // What becomes of one of the program's output streams.
    enum class Stream { Discard, Capture };

    // A path, or a name looked up in PATH when it holds no slash.
    std::string program;
    // The arguments after the program's own name.
    std::vector<std::string> arguments;
    Stream output = Stream::Discard;
    Stream errors = Stream::Discard;
    // At most this many bytes of each captured stream are kept; the rest is read and dropped,
    // so a program that writes without end cannot fill this one's memory or stall on a full
    // pipe.
    size_t captureLimit = 1 << 20;
};

struct ProgramEnd {
    bool exited = false;  // it ended by itself (and not by a signal)
    int exitStatus = 0;   // its exit status, when it exited
    int signal = 0;       // the signal that ended it, when it did not
    std::string output;   // what it wrote to its output, when captured
    std::string errors;   // what it wrote to its error output, when captured

    bool succeeded() const { return exited && exitStatus == 0; }
};

// Starts run.program with an empty signal mask and default signal handling (whatever this
// process blocks or ignores), waits for it and says how it ended. Fails when it cannot be
// started (the error's code is the errno, ENOENT for a program that is not there) or when
// waiting for it fails.
Result<ProgramEnd> RunProgram(const ProgramRun& run);

}  // namespace tessaro
