#pragma once
// Command-line tools (qpdf, poppler-utils, ImageMagick...) run through the shell, their
// output gathered; the shell is started as a ChildProcess.

#include <string>

namespace tessaro::testing {

struct ToolResult {
    int status = -1;     // the exit status, -1 when it did not exit normally
    std::string output;  // standard output, and standard error unless it was discarded
};

enum class ToolErrors {
    InOutput,   // standard error joins standard output
    Discarded,  // standard error goes to /dev/null (for output that is parsed or binary)
};

// Runs a shell command line; arguments must be quoted by the caller (Quote).
ToolResult RunTool(const std::string& command, ToolErrors errors = ToolErrors::InOutput);

// text as one shell word.
std::string Quote(const std::string& text);

}  // namespace tessaro::testing
