#pragma once
// The run description file: key=value lines (keys in any case, blanks around key and value
// dropped, values cut to 999 characters) read into the run options of a RunState. The keys,
// the kind of each value and the defaults are those of the table in RunOptionTable.h.

#include <string>

#include "control/RunState.h"
#include "system/Result.h"

namespace tessaro {

// Applies every recognised line of the file at path to state. Fails when the file cannot be
// opened or read; state then holds only what came before.
Result<void> ReadIniFile(const std::string& path, RunState& state);

}  // namespace tessaro
