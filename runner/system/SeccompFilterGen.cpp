// Builds the run's system call filter with libseccomp when the program is built and writes
// it as a BPF program into a header (RunSeccompFilter.h), which the sandbox loads as it is.
// The rules are here, in one place; the header is made for the architecture of the build.
//   vastrel-seccomp-gen OUTPUT_HEADER
#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_HEADER\n", argv[0]);
        return 2;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        std::fprintf(stderr, "seccomp_init failed\n");
        return 1;
    }
    int result = BuildFilter(filter);
    // The BPF program as the kernel takes it, read back from a memory file.
    const int fd = ::memfd_create("seccomp-filter", 0);
    if (result == 0 && fd < 0) result = -errno;
    if (result == 0) result = seccomp_export_bpf(filter, fd);
    seccomp_release(filter);
    if (result < 0) {
        std::fprintf(stderr, "the filter could not be built: %s\n", std::strerror(-result));
        return 1;
    }
    std::vector<sock_filter> program;
    ::lseek(fd, 0, SEEK_SET);
    sock_filter instruction{};
    while (::read(fd, &instruction, sizeof instruction) == sizeof instruction)
        program.push_back(instruction);
    ::close(fd);
    if (program.empty()) {
        std::fprintf(stderr, "the filter came out empty\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Made by vastrel-seccomp-gen from the rules in SeccompFilterGen.cpp; not edited.\n"
           "#pragma once\n#include <linux/filter.h>\n\nnamespace tessaro {\n\n"
           "inline constexpr sock_filter kRunSeccompFilter[] = {\n";
    for (const sock_filter& i : program)
        out << "    {" << i.code << ", " << unsigned(i.jt) << ", " << unsigned(i.jf) << ", "
            << i.k << "u},\n";
    out << "};\n\n}  // namespace tessaro\n";
    return out.good() ? 0 : 1;
}
