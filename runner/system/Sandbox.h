#pragma once
// The runner's confinement of itself. Once a run knows its folders, it gives up the rest of
// the operator's account for its remaining life: the kernel's Landlock limits which files it
// may read and which folders it may change, and a seccomp filter takes away starting
// programs, tracing or reading other processes, mounting, kernel modules, BPF and new
// namespaces (with no_new_privs set). Both are best effort: what the running kernel lacks is
// left out and said so, and nothing here ever stops a run.

#include <functional>
#include <string>
#include <vector>

namespace tessaro {

// What a confined process may still reach of the file system. A path may name a file or a
// folder and may be a symbolic link: the rule holds the file or folder the path leads to when
// the rule is made (a relative path is taken from the current folder).
struct SandboxRules {
    // Read, write, create, rename and remove beneath these (a file: read and write it).
    std::vector<std::string> readWrite;
    // Read beneath these (a file: read it).
    std::vector<std::string> readOnly;
    // The same, for places used only where they exist: a missing one is no note.
    std::vector<std::string> ifPresent;
};

// Adds the places of the system that every confined run reads: the libraries and shared data
// (/usr), the configuration (/etc, also where /etc/resolv.conf leads), the font caches,
// /proc/self, the processor list and the random devices, each where it exists; and /dev/null,
// also written. Of the operator's home, only the per-user font and CUPS settings folders that
// exist, and only to be read.
void AddSystemPlaces(SandboxRules& rules);

// What ApplySandbox put in place.
struct SandboxOutcome {
    // The Landlock ABI whose rules are in force; 0: none.
    int landlockAbi = 0;
    bool seccomp = false;
    bool noNewPrivs = false;
    // Rules left out (a path that cannot be opened) and parts that could not be applied.
    std::vector<std::string> notes;

    bool applied() const { return landlockAbi > 0 || seccomp; }
    // "Landlock ABI 7, seccomp on", "no Landlock, seccomp on", ..., or "nothing applied".
    std::string description() const;
};

// The Landlock ABI of the running kernel; 0 when it has none or it is turned off.
int LandlockAbi();

// Confines the calling process, and every process and thread it starts later, for the rest
// of its life. Call it while the process has only one thread. Never fails: what the kernel
// does not offer or refuses is left out and named in the outcome's notes.
SandboxOutcome ApplySandbox(const SandboxRules& rules);

// A way to confine a process: ApplySandbox for the real program; tests that run a whole run
// inside their own process leave it empty, so that the test program is not confined.
using Confiner = std::function<SandboxOutcome(const SandboxRules&)>;

}  // namespace tessaro
