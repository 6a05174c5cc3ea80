// Starting a program and waiting for it: how it ended, a program that is not there, and what
// it wrote, captured without stalling it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "system/ProgramRun.h"

namespace tessaro {
namespace {

ProgramRun Shell(const std::string& script) {
    ProgramRun run;
    run.program = "sh";
    run.arguments = {"-c", script};
    return run;
}

TEST(ProgramRun, SaysHowTheProgramEnded) {
    struct Case {
        const char* script;
        bool exited;
        int exitStatus;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", true, 0, 0},
        {"exit 3", true, 3, 0},
        // Reads its input to the end: /dev/null ends at once, whatever this process reads.
        {"cat", true, 0, 0},
        {"kill -TERM $$; exit 0", false, 0, SIGTERM},
    };
    // A program started by a process that blocks its stop signals (to read them from a
    // descriptor) must still end on them.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Result<ProgramEnd> ended = RunProgram(Shell(c.script));
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        EXPECT_EQ(ended->exited, c.exited);
        EXPECT_EQ(ended->exitStatus, c.exitStatus);
        EXPECT_EQ(ended->signal, c.signal);
        EXPECT_EQ(ended->succeeded(), c.exited && c.exitStatus == 0);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(ProgramRun, AProgramThatIsNotThereIsNotStarted) {
    for (const char* program : {"vastrel-no-such-program", "/nonexistent/vastrel-program"}) {
        SCOPED_TRACE(program);
        ProgramRun run;
        run.program = program;
        const Result<ProgramEnd> ended = RunProgram(run);
        ASSERT_FALSE(ended.ok());
        EXPECT_EQ(ended.error().code, ENOENT);
        EXPECT_FALSE(ended.error().message.empty());
    }
}

TEST(ProgramRun, CapturesWhatItIsAskedToAndKeepsWithinTheLimit) {
    using Stream = ProgramRun::Stream;
    struct Case {
        const char* what;
        const char* script;
        Stream output;
        Stream errors;
        size_t limit;
        std::string expectedOutput;
        std::string expectedErrors;
    };
    const Case cases[] = {
        {"errors only", "echo out; echo oops >&2", Stream::Discard, Stream::Capture, 1 << 20, "",
         "oops\n"},
        {"output only", "echo out; echo oops >&2", Stream::Capture, Stream::Discard, 1 << 20,
         "out\n", ""},
        // More than a pipe holds on the error output before the output: both are read as they
        // come, or the program would wait for ever on the full one.
        {"both, the first one full", "head -c 300000 /dev/zero >&2; echo done", Stream::Capture,
         Stream::Capture, 1 << 20, "done\n", std::string(300000, '\0')},
        // Past the limit the program goes on to its end; only the first bytes are kept.
        {"past the limit", "head -c 300000 /dev/zero >&2; echo done", Stream::Capture,
         Stream::Capture, 1000, "done\n", std::string(1000, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run = Shell(c.script);
        run.output = c.output;
        run.errors = c.errors;
        run.captureLimit = c.limit;
        const Result<ProgramEnd> ended = RunProgram(run);
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        EXPECT_TRUE(ended->succeeded());
        EXPECT_EQ(ended->output, c.expectedOutput);
        EXPECT_EQ(ended->errors, c.expectedErrors);
    }
}

}  // namespace
}  // namespace tessaro
