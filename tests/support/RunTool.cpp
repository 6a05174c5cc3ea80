#include "RunTool.h"

#include <sys/wait.h>

#include <cstdio>

namespace tessaro::testing {

ToolResult RunTool(const std::string& command, ToolErrors errors) {
    ToolResult result;
    const std::string redirect = errors == ToolErrors::InOutput ? " 2>&1" : " 2>/dev/null";
    std::FILE* pipe = ::popen((command + redirect).c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace tessaro::testing
