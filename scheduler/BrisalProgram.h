#pragma once

namespace brisal {

// The whole program: the tray with its menu and the launcher, or with "--no-tray" (or
// where the desktop has no tray) the launcher alone. Returns the exit status.
int RunBrisal(int argc, char** argv);

}  // namespace brisal
