/*
 * Runs a command line through /bin/sh, gathering its output and exit code, and quotes arguments
 * for it.
 */
#include "RunTool.h"

#include "ChildProcess.h"

namespace tessaro::testing {

ToolResult RunTool(const std::string& command, ToolErrors errors) {
    ToolResult result;
    ChildOptions options;
    options.outputThroughPipe(errors == ToolErrors::InOutput);
    if (errors == ToolErrors::Discarded) options.discardErrors();
    ChildProcess shell;
    if (!shell.start({"/bin/sh", "-c", command}, options)) return result;
    // Read before waiting: a child blocked on a full pipe would never exit.
    result.output = shell.readAll();
    result.status = shell.wait().code;
    return result;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace tessaro::testing
