#pragma once
// The run's sandbox: once the run options, the key file and the folders are settled, and
// before the first request, the run confines itself to what it needs (system/Sandbox.h).

#include <string>

#include "control/RunState.h"
#include "system/Sandbox.h"

namespace tessaro {

struct TlsSettings;

// Whether the run description file leaves the sandbox on: only "off" or "0" (in any case)
// turns it off, so that a mistyped value keeps the run confined.
bool SandboxWanted(const RunOptions& options);

// What a run may reach: it changes files only beneath the spool, PDF and data folders, its
// working folder (downloads and print files named by the server), the folder of the print
// file and the journal's folder; it reads beneath those, the program's own folder (the PDF
// reader module), the key file, the TLS files it names and the system's places.
SandboxRules RunSandboxRules(const RunOptions& options, const TlsSettings* tls);

// Confines the run through the platform's confiner (none: nothing happens) and says once in
// the debug log what was applied; records it in state.sandbox. Never stops the run.
void ConfineRun(RunState& state);

}  // namespace tessaro
