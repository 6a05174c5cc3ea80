#pragma once
// The run description file: key=value lines (keys in any case, blanks around key and value
// dropped, values cut to 999 characters) read into the run options of a RunState.

#include <string>

#include "RunState.h"

namespace tessaro {

// Applies every recognised line of the file at path to state. Returns false, with error
// set, when the file cannot be opened or read; state then holds only what came before.
bool ReadIniFile(const std::string& path, RunState& state, std::string& error);

}  // namespace tessaro
