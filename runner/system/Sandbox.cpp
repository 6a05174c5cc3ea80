#include "system/Sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

#include "system/Paths.h"
#include "system/RunSeccompFilter.h"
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

// The system call filter of a run, compiled into BPF when the program is built (see
// SeccompFilterGen.cpp): building it with libseccomp at every run start cost more than half a
// millisecond, loading the finished program costs a few microseconds.
void ApplySeccomp(SandboxOutcome& outcome) {
    sock_fprog program{};
    program.len = static_cast<unsigned short>(std::size(kRunSeccompFilter));
    program.filter = const_cast<sock_filter*>(kRunSeccompFilter);
    // TSYNC: the filter also covers threads started before it (a name lookup's helper).
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) !=
        0) {
        outcome.notes.push_back(std::string("seccomp: ") + std::strerror(errno));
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
