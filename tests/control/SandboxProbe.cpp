// A small program confined with the runner's own sandbox rules, for a temporary set of folders,
// which then tries one thing and says how it went: "ok" or the name of the error.
//
//   sandbox_probe on|off ROOT OPERATION PATH [PATH]
//
// ROOT holds the run's folders: spool/, pdf/, data/ (the folders of the run description file),
// printed/ (the print file's folder), journal/ (the journal's folder) and the key file
// site.key; the probe's working folder is the run's working folder. The outcome goes to
// standard output; with the operation "status", the sandbox's description to standard error.
#include <dirent.h>
#include <netdb.h>
#include <pthread.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "control/RunSandbox.h"

namespace {

std::string ErrorName(int error) {
    switch (error) {
    case 0:
        return "ok";
    case EACCES:
        return "EACCES";
    case EPERM:
        return "EPERM";
    case EXDEV:
        return "EXDEV";
    case ENOENT:
        return "ENOENT";
    case ENOSYS:
        return "ENOSYS";
    case EINVAL:
        return "EINVAL";
    default:
        return "errno " + std::to_string(error);
    }
}

int Outcome(bool done) { return done ? 0 : errno; }

int OpenAndClose(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    char byte = 'x';
    if ((flags & O_ACCMODE) == O_RDONLY) {
        if (::read(fd, &byte, 1) < 0) error = errno;
    } else if (::write(fd, &byte, 1) < 0) {
        error = errno;
    }
    ::close(fd);
    return error;
}

int ListFolder(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return errno;
    errno = 0;
    ::readdir(folder);
    const int error = errno;
    ::closedir(folder);
    return error;
}

// Runs what in a child process and hands its errno back through a pipe; the end of the pipe
// without a word (exec closes it) counts as success.
template <typename What>
int InChild(What what) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) {
        ::close(pipeFds[0]);
        const int error = what();
        if (error >= 0) (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int error = 0;
    const ssize_t got = ::read(pipeFds[0], &error, sizeof error);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

int StartTrue(const std::string& program) {
    return InChild([&] {
        char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), args);
        return errno;
    });
}

// The child attaches to its parent (the probe, which allows any process of its own user to
// trace it) and lets go again.
int TraceParent() {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    return InChild([] {
        const pid_t parent = ::getppid();
        if (::ptrace(PTRACE_ATTACH, parent, nullptr, nullptr) != 0) return errno;
        int status = 0;
        ::waitpid(parent, &status, __WALL);
        ::ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
        return 0;
    });
}

int ReadParentMemory() {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    static char secret[16] = "parent's secret";
    return InChild([] {
        char copy[sizeof secret];
        iovec local{copy, sizeof copy};
        iovec remote{secret, sizeof secret};
        return ::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0) < 0 ? errno : 0;
    });
}

// A thread, as libcurl starts one for each name lookup.
int StartThread() {
    pthread_t thread;
    const int error = ::pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (error == 0) ::pthread_join(thread, nullptr);
    return error;
}

// A name lookup through the C library (hosts file, name service switch, resolver).
int LookUp(const std::string& host) {
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), "80", nullptr, &found);
    if (found) ::freeaddrinfo(found);
    return error == 0 ? 0 : error == EAI_SYSTEM ? errno : EINVAL;
}

// "seccomp=N nnp=N" from the process's status.
std::string Status() {
    std::ifstream status("/proc/self/status");
    std::string line, seccomp = "?", nnp = "?";
    while (std::getline(status, line)) {
        if (line.rfind("Seccomp:", 0) == 0) seccomp = line.substr(line.find_last_of(" \t") + 1);
        if (line.rfind("NoNewPrivs:", 0) == 0) nnp = line.substr(line.find_last_of(" \t") + 1);
    }
    return "seccomp=" + seccomp + " nnp=" + nnp;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: sandbox_probe on|off ROOT OPERATION [PATH [PATH]]\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string root = argv[2];
    const std::string operation = argv[3];
    const std::string path = argc > 4 ? argv[4] : "";
    const std::string other = argc > 5 ? argv[5] : "";

    if (mode == "on") {
        tessaro::RunOptions options;
        options.spoolFileDirectory = root + "/spool";
        options.pdfDirectory = root + "/pdf";
        options.dataDirectory = root + "/data";
        options.outputFileName = root + "/printed/report.pdf";
        options.journalFile = root + "/journal/journal.sqlite";
        options.keyFile = root + "/site.key";
        const tessaro::SandboxOutcome outcome =
            tessaro::ApplySandbox(tessaro::RunSandboxRules(options, nullptr));
        if (operation == "status") {
            for (const std::string& note : outcome.notes) std::cerr << note << "\n";
            std::cerr << outcome.description() << "\n";
        }
    }

    int error = 0;
    if (operation == "read")
        error = OpenAndClose(path, O_RDONLY);
    else if (operation == "write")
        error = OpenAndClose(path, O_WRONLY);
    else if (operation == "truncate")
        error = OpenAndClose(path, O_WRONLY | O_TRUNC);
    else if (operation == "create")
        error = OpenAndClose(path, O_WRONLY | O_CREAT | O_EXCL);
    else if (operation == "list")
        error = ListFolder(path);
    else if (operation == "mkdir")
        error = Outcome(::mkdir(path.c_str(), 0700) == 0);
    else if (operation == "remove")
        error = Outcome(::unlink(path.c_str()) == 0);
    else if (operation == "rename")
        error = Outcome(::rename(path.c_str(), other.c_str()) == 0);
    else if (operation == "exec")
        error = StartTrue(path);
    else if (operation == "trace-parent")
        error = TraceParent();
    else if (operation == "read-parent-memory")
        error = ReadParentMemory();
    else if (operation == "thread")
        error = StartThread();
    else if (operation == "lookup")
        error = LookUp(path);
    else if (operation == "new-user-namespace")
        error = Outcome(::unshare(CLONE_NEWUSER) == 0);
    else if (operation == "status") {
        std::cout << Status() << "\n";
        return 0;
    } else {
        std::cerr << "unknown operation " << operation << "\n";
        return 2;
    }
    std::cout << ErrorName(error) << "\n";
    return 0;
}
