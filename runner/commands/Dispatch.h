#pragma once
// The command interpreter: compares field 1 of a line with the command names and calls the
// handler.

#include <string_view>

namespace tessaro {

class ReportContext;

void DispatchCommand(ReportContext& context, std::string_view line);

}  // namespace tessaro
