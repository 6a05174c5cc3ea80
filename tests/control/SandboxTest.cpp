// The runner's sandbox, tried for real: a probe program confines itself with the run's rules
// for a temporary set of folders and then tries one thing. Each case runs twice, without the
// sandbox (the operation itself works) and with it (refused outside, allowed inside).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestFiles.h"
#include "system/Sandbox.h"

namespace tessaro {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The folders of a run and what lies around them, as the probe expects them (see
// SandboxProbe.cpp); the data folder is a link to another folder, as a site may set it up.
class SandboxSite {
public:
    SandboxSite() {
        namespace fs = std::filesystem;
        for (const char* folder : {"spool", "pdf", "real-data", "work", "printed", "journal",
                                   "outside", "home/.ssh", "home/.fonts"})
            fs::create_directories(folder_ / folder);
        fs::create_directory_symlink(folder_ / "real-data", folder_ / "data");
        WriteFile(folder_ / "site.key", "key");
        WriteFile(folder_ / "spool/inside.txt", "inside");
        WriteFile(folder_ / "outside/secret.txt", "secret");
        WriteFile(folder_ / "outside/victim.txt", "victim");
        WriteFile(folder_ / "home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
        WriteFile(folder_ / "home/.fonts/face.pfb", "font");
        fs::create_symlink(folder_ / "outside/secret.txt", folder_ / "spool/link-out");
    }

    // An operation's argument: a name in the folder, an absolute path, or (after "@") a
    // word passed as it is.
    std::string path(const std::string& name) const {
        if (!name.empty() && name[0] == '@') return name.substr(1);
        return name.empty() || name[0] == '/' ? name : folder_ / name;
    }

    // Runs the probe; its standard output (and standard error when withErrors).
    std::string probe(bool confined, const std::vector<std::string>& operation,
                      bool withErrors = false) const {
        std::vector<std::string> args{SANDBOX_PROBE, confined ? "on" : "off", folder_.path()};
        for (size_t i = 0; i < operation.size(); ++i)
            args.push_back(i == 0 ? operation[i] : path(operation[i]));
        testing::ChildProcess child;
        if (!child.start(args, testing::ChildOptions()
                                   .outputThroughPipe(withErrors)
                                   .workIn(folder_ / "work")
                                   .without("HOME")
                                   .with({"HOME=" + folder_ / "home"})
                                   .without("XDG_DATA_HOME")
                                   .without("XDG_CONFIG_HOME")
                                   .without("XDG_CACHE_HOME")))
            return "the probe did not start";
        std::string output = child.readAll();
        child.wait();
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

private:
    TempFolder folder_{"vastrel-sandbox"};
};

struct SandboxCase {
    const char* what;
    std::vector<std::string> operation;  // the probe's operation and its arguments
    const char* unconfined;              // nullptr: not every machine allows it
    const char* confined;
};

const std::vector<SandboxCase> kOutside{
    {"reading a file outside the run's folders", {"read", "outside/secret.txt"}, "ok", "EACCES"},
    {"reading the operator's SSH key", {"read", "home/.ssh/id_ed25519"}, "ok", "EACCES"},
    {"reading through a link planted inside that leads outside",
     {"read", "spool/link-out"},
     "ok",
     "EACCES"},
    {"listing a folder outside", {"list", "outside"}, "ok", "EACCES"},
    {"writing a file outside", {"write", "outside/victim.txt"}, "ok", "EACCES"},
    {"emptying a file outside", {"truncate", "outside/victim.txt"}, "ok", "EACCES"},
    {"creating a file outside", {"create", "outside/new.txt"}, "ok", "EACCES"},
    {"making a folder outside", {"mkdir", "outside/new"}, "ok", "EACCES"},
    {"removing a file outside", {"remove", "outside/victim.txt"}, "ok", "EACCES"},
    {"renaming a file out of the spool folder",
     {"rename", "spool/inside.txt", "outside/taken.txt"},
     "ok",
     "EACCES"},
    {"renaming a file into the spool folder",
     {"rename", "outside/victim.txt", "spool/brought.txt"},
     "ok",
     "EACCES"},
    {"writing through a link planted inside that leads outside",
     {"write", "spool/link-out"},
     "ok",
     "EACCES"},
};

const std::vector<SandboxCase> kProcesses{
    {"starting /bin/true", {"exec", "/bin/true"}, "ok", "EPERM"},
    {"tracing the parent process", {"trace-parent"}, "ok", "EPERM"},
    {"reading the parent's memory", {"read-parent-memory"}, "ok", "EPERM"},
    {"making a new user namespace", {"new-user-namespace"}, nullptr, "EPERM"},
};

const std::vector<SandboxCase> kInside{
    {"reading a file in the spool folder", {"read", "spool/inside.txt"}, "ok", "ok"},
    {"reading the key file", {"read", "site.key"}, "ok", "ok"},
    {"reading the operator's own fonts", {"read", "home/.fonts/face.pfb"}, "ok", "ok"},
    {"listing the spool folder", {"list", "spool"}, "ok", "ok"},
    {"writing a file in the spool folder", {"write", "spool/inside.txt"}, "ok", "ok"},
    {"emptying a file in the spool folder", {"truncate", "spool/inside.txt"}, "ok", "ok"},
    {"creating a file in the spool folder", {"create", "spool/new.txt"}, "ok", "ok"},
    {"creating a file in the PDF folder", {"create", "pdf/new.pdf"}, "ok", "ok"},
    {"creating a file in the data folder, a link", {"create", "data/new.hl7"}, "ok", "ok"},
    {"creating a file where the data folder's link leads",
     {"create", "real-data/new.hl7"},
     "ok",
     "ok"},
    {"creating a file in the working folder", {"create", "work/download.pdf"}, "ok", "ok"},
    {"creating a file in the print file's folder", {"create", "printed/report.pdf"}, "ok", "ok"},
    {"creating the journal's files", {"create", "journal/journal.sqlite-wal"}, "ok", "ok"},
    {"making a folder in the working folder", {"mkdir", "work/forms"}, "ok", "ok"},
    {"renaming a file in the spool folder",
     {"rename", "spool/inside.txt", "spool/renamed.txt"},
     "ok",
     "ok"},
    {"renaming a file from the spool folder into the PDF folder",
     {"rename", "spool/inside.txt", "pdf/moved.txt"},
     "ok",
     "ok"},
    {"removing a file in the spool folder", {"remove", "spool/inside.txt"}, "ok", "ok"},
    {"writing /dev/null", {"write", "/dev/null"}, "ok", "ok"},
    {"reading /dev/urandom", {"read", "/dev/urandom"}, "ok", "ok"},
    {"reading the process's own status", {"read", "/proc/self/status"}, "ok", "ok"},
    {"reading the system's libraries", {"read", "/usr/lib/os-release"}, "ok", "ok"},
    {"starting a thread, as a name lookup does", {"thread"}, "ok", "ok"},
    {"looking up a host name", {"lookup", "@localhost"}, "ok", "ok"},
};

void RunCases(const std::vector<SandboxCase>& cases) {
    for (const SandboxCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.unconfined) {
            EXPECT_EQ(SandboxSite().probe(false, c.operation), c.unconfined);
        }
        EXPECT_EQ(SandboxSite().probe(true, c.operation), c.confined);
    }
}

TEST(Sandbox, RefusesEverythingOutsideTheRunsFolders) {
    if (LandlockAbi() == 0) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    RunCases(kOutside);
}

TEST(Sandbox, StartsNoProgramAndTouchesNoOtherProcess) { RunCases(kProcesses); }

TEST(Sandbox, AllowsWhatTheRunDoesInsideItsFolders) { RunCases(kInside); }

// What the kernel shows of a confined process, and what the sandbox says it applied.
TEST(Sandbox, TheProcessStatusShowsTheFilterAndNoNewPrivileges) {
    const SandboxSite site;
    EXPECT_EQ(site.probe(false, {"status"}), "seccomp=0 nnp=0");
    const std::string confined = site.probe(true, {"status"}, true);
    EXPECT_NE(confined.find("seccomp=2 nnp=1"), std::string::npos) << confined;
    const int abi = LandlockAbi();
    const std::string applied = abi > 0 ? "Landlock ABI " + std::to_string(abi) + ", seccomp on"
                                        : "no Landlock, seccomp on";
    EXPECT_NE(confined.find(applied + "\n"), std::string::npos) << confined;
}

}  // namespace
}  // namespace tessaro
