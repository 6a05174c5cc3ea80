#include "system/Sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "system/Paths.h"
#include "system/UniqueFd.h"

namespace tessaro {
namespace {

// The access rights of each Landlock ABI. They are fixed by the kernel; the system's header
// may be older than the running kernel (Debian 12's knows ABI 2), so the later ones are
// spelled out here.
constexpr uint64_t kFsExecute = 1ULL << 0;
constexpr uint64_t kFsWriteFile = 1ULL << 1;
constexpr uint64_t kFsReadFile = 1ULL << 2;
constexpr uint64_t kFsReadDir = 1ULL << 3;
constexpr uint64_t kFsRemoveDir = 1ULL << 4;
constexpr uint64_t kFsRemoveFile = 1ULL << 5;
constexpr uint64_t kFsMakeChar = 1ULL << 6;
constexpr uint64_t kFsMakeDir = 1ULL << 7;
constexpr uint64_t kFsMakeReg = 1ULL << 8;
constexpr uint64_t kFsMakeSock = 1ULL << 9;
constexpr uint64_t kFsMakeFifo = 1ULL << 10;
constexpr uint64_t kFsMakeBlock = 1ULL << 11;
constexpr uint64_t kFsMakeSym = 1ULL << 12;
constexpr uint64_t kFsRefer = 1ULL << 13;     // ABI 2
constexpr uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
// ABI 6: connecting to abstract unix sockets and signalling processes outside the sandbox.
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr uint64_t kScopeSignal = 1ULL << 1;

// The ruleset attribute as of ABI 6; an older kernel is given only the part it knows.
struct RulesetAttr {
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0;
    uint64_t scoped = 0;
};

// Everything a ruleset of this ABI takes away unless a rule gives it back.
uint64_t HandledRights(int abi) {
    uint64_t rights = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir |
                      kFsRemoveFile | kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock |
                      kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
    if (abi >= 2) rights |= kFsRefer;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

// What the run does beneath its own folders: files and folders made, written, renamed and
// removed. No program is run from them, and no device node, socket, pipe or symbolic link is
// ever made there.
constexpr uint64_t kReadWriteRights = kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir |
                                      kFsRemoveFile | kFsMakeDir | kFsMakeReg | kFsRefer |
                                      kFsTruncate;
constexpr uint64_t kReadOnlyRights = kFsReadFile | kFsReadDir;
// The rights that mean something for a file (a rule on a file may hold no others).
constexpr uint64_t kFileRights =
    kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

int CreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
    return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Adds one rule; a path that cannot be opened or taken is named in the notes and left out,
// unless it is one of the places that are used only where they exist.
void AddRule(int ruleset, const std::string& path, uint64_t rights, bool optional,
             SandboxOutcome& outcome) {
    // O_PATH follows a symbolic link: the rule holds what the path leads to now.
    const UniqueFd target(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!target) {
        if (!(optional && errno == ENOENT))
            outcome.notes.push_back(Quoted(path) +
                                    " is left out of the rules: " + std::strerror(errno));
        return;
    }
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = target.get();
    long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    // A file takes only the rights that mean something for a file. Most rules name folders,
    // so the kernel is asked first rather than the file's kind looked up for every rule.
    if (added != 0 && errno == EINVAL && (rights & ~kFileRights) != 0) {
        beneath.allowed_access = rights & kFileRights;
        added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    }
    if (added != 0)
        outcome.notes.push_back(Quoted(path) +
                                " is left out of the rules: " + std::strerror(errno));
}

void ApplyLandlock(const SandboxRules& rules, int abi, SandboxOutcome& outcome) {
    const uint64_t handled = HandledRights(abi);
    RulesetAttr attr;
    attr.handledAccessFs = handled;
    size_t size = sizeof attr.handledAccessFs;
    if (abi >= 4) size = offsetof(RulesetAttr, scoped);
    if (abi >= 6) {
        // The run talks to nobody through an abstract socket (a desktop's X server listens
        // on one) and signals no other process.
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attr;
    }
    const UniqueFd ruleset(CreateRuleset(&attr, size, 0));
    if (!ruleset) {
        outcome.notes.push_back(std::string("Landlock refused the ruleset: ") +
                                std::strerror(errno));
        return;
    }
    // The same folder often comes more than once (the journal in the spool folder, the
    // current folder as the print file's): one rule each.
    std::set<std::string> done;
    for (const std::string& path : rules.readWrite)
        if (done.insert(path).second)
            AddRule(ruleset.get(), path, kReadWriteRights & handled, false, outcome);
    for (const std::string& path : rules.readOnly)
        if (done.insert(path).second)
            AddRule(ruleset.get(), path, kReadOnlyRights & handled, false, outcome);
    for (const std::string& path : rules.ifPresent)
        if (done.insert(path).second)
            AddRule(ruleset.get(), path, kReadOnlyRights & handled, true, outcome);
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
        outcome.notes.push_back(std::string("Landlock refused to confine the process: ") +
                                std::strerror(errno));
        return;
    }
    outcome.landlockAbi = abi;
}

struct FilterRelease {
    void operator()(void* context) const { seccomp_release(context); }
};

// A call the filter answers with an error instead of running it. A call this architecture
// does not have (libseccomp's negative pseudo-number) needs no rule.
int Deny(scmp_filter_ctx filter, int number, int error = EPERM) {
    const int result =
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), number, 0);
    return number < 0 && result < 0 ? 0 : result;
}

// Returns 0, or libseccomp's negative errno of the step that failed.
int BuildFilter(scmp_filter_ctx filter) {
    int failed = 0;
    const auto step = [&](int result) {
        if (result < 0 && failed == 0) failed = result;
    };
    // The filter must cover threads started before it (a name lookup's helper thread).
    step(seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1));
    step(seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1));
    // A call through another architecture's entry (int 0x80 on x86-64) would pass beside
    // the rules below: such a call ends the process.
    step(seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS));
    // No program is started.
    for (const int call : {SCMP_SYS(execve), SCMP_SYS(execveat)}) step(Deny(filter, call));
    // No other process is traced or read.
    for (const int call : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                           SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd)})
        step(Deny(filter, call));
    // No file system is mounted, moved or unmounted, and the root stays where it is.
    for (const int call :
         {SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
          SCMP_SYS(fsopen), SCMP_SYS(fsconfig), SCMP_SYS(fsmount), SCMP_SYS(fspick),
          SCMP_SYS(move_mount), SCMP_SYS(open_tree), SCMP_SYS(mount_setattr)})
        step(Deny(filter, call));
    // No kernel module and no BPF program.
    for (const int call :
         {SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module), SCMP_SYS(bpf)})
        step(Deny(filter, call));
    // No new namespace. clone3 passes its flags in memory the filter cannot read: it answers
    // "not implemented", and the C library then starts threads through clone, whose flags
    // are checked one by one.
    for (const int call : {SCMP_SYS(unshare), SCMP_SYS(setns)}) step(Deny(filter, call));
    step(Deny(filter, SCMP_SYS(clone3), ENOSYS));
    for (const uint64_t flag :
         {uint64_t{CLONE_NEWNS}, uint64_t{CLONE_NEWCGROUP}, uint64_t{CLONE_NEWUTS},
          uint64_t{CLONE_NEWIPC}, uint64_t{CLONE_NEWUSER}, uint64_t{CLONE_NEWPID},
          uint64_t{CLONE_NEWNET}})
        step(seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)));
    // Typing into the terminal the program was started from would run a command in the
    // operator's shell as surely as execve.
    step(seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                          SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCSTI)));
    return failed;
}

void ApplySeccomp(SandboxOutcome& outcome) {
    const std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) {
        outcome.notes.push_back("seccomp: the filter could not be made");
        return;
    }
    int result = BuildFilter(filter.get());
    if (result == 0) result = seccomp_load(filter.get());
    if (result < 0) {
        outcome.notes.push_back(std::string("seccomp: ") + std::strerror(-result));
        return;
    }
    outcome.seccomp = true;
}

// An XDG base folder: the variable's value when it is an absolute path, else the default
// beneath the home folder.
std::string XdgFolder(const char* variable, const std::string& home, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    return JoinPath(home, fallback);
}

}  // namespace

std::string SandboxOutcome::description() const {
    if (!applied()) return "nothing applied";
    const std::string landlock =
        landlockAbi > 0 ? "Landlock ABI " + std::to_string(landlockAbi) : "no Landlock";
    return landlock + (seccomp ? ", seccomp on" : ", seccomp off");
}

void AddSystemPlaces(SandboxRules& rules) {
    // Libraries (the PDF reader's too), fonts, locales, time zones, certificates and the
    // configuration of the C library, libcurl, OpenSSL, CUPS and fontconfig. /etc/resolv.conf
    // is often a link into /run, which the rule follows.
    for (const char* path :
         {"/usr", "/etc", "/etc/resolv.conf", "/lib", "/lib64", "/var/cache/fontconfig",
          "/proc/self", "/sys/devices/system/cpu", "/dev/urandom", "/dev/random"})
        rules.ifPresent.emplace_back(path);
    rules.readWrite.emplace_back("/dev/null");
    // The operator's own fonts, font settings and font cache (read only: a cache that cannot
    // be written is rebuilt in memory), and their CUPS settings (default printer options).
    const char* homeVariable = std::getenv("HOME");
    if (!homeVariable || homeVariable[0] != '/') return;
    const std::string home = homeVariable;
    for (std::string path : {XdgFolder("XDG_DATA_HOME", home, ".local/share") + "/fonts",
                             XdgFolder("XDG_CONFIG_HOME", home, ".config") + "/fontconfig",
                             XdgFolder("XDG_CACHE_HOME", home, ".cache") + "/fontconfig",
                             home + "/.fonts", home + "/.fonts.conf", home + "/.cups"})
        rules.ifPresent.push_back(std::move(path));
}

int LandlockAbi() {
    const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? abi : 0;
}

SandboxOutcome ApplySandbox(const SandboxRules& rules) {
    SandboxOutcome outcome;
    // Both Landlock and seccomp need it from a process without privileges; it also keeps a
    // set-user-id program from gaining rights, should one ever be started.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        outcome.noNewPrivs = true;
    else
        outcome.notes.push_back(std::string("no_new_privs: ") + std::strerror(errno));
    const int abi = LandlockAbi();
    if (abi == 0)
        outcome.notes.push_back(std::string("Landlock: not offered by this kernel (") +
                                std::strerror(errno) + ")");
    else
        ApplyLandlock(rules, abi, outcome);
    ApplySeccomp(outcome);
    return outcome;
}

}  // namespace tessaro
