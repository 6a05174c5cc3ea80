#include "control/RunSandbox.h"

#include <unistd.h>

#include <climits>

#include "pdf/PdfReader.h"
#include "server/HttpSession.h"
#include "system/AsciiCase.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

// The running program's file, from the kernel; empty when it does not say.
std::string ProgramFile() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') return {};
    return std::string(path, static_cast<size_t>(length));
}

// A folder as the run uses it: the empty name is the current folder.
std::string Folder(const std::string& folder) { return folder.empty() ? "." : folder; }

void AddIfNamed(std::vector<std::string>& paths, const std::string& path) {
    if (!path.empty()) paths.push_back(path);
}

}  // namespace

bool SandboxWanted(const RunOptions& options) {
    const std::string value = AsciiLowercase(options.sandbox);
    return value != "off" && value != "0";
}

SandboxRules RunSandboxRules(const RunOptions& options, const TlsSettings* tls) {
    SandboxRules rules;
    rules.readWrite = {Folder(options.spoolFileDirectory), Folder(options.pdfDirectory),
                       Folder(options.dataDirectory), "."};
    if (!options.outputFileName.empty())
        rules.readWrite.push_back(Folder(FolderOf(options.outputFileName)));
    rules.readWrite.push_back(Folder(options.journalFile.empty() ? options.spoolFileDirectory
                                                                 : FolderOf(options.journalFile)));
    AddIfNamed(rules.readOnly, options.keyFile);
    if (tls) {
        AddIfNamed(rules.readOnly, tls->caFile);
        AddIfNamed(rules.readOnly, tls->clientCertificate);
        AddIfNamed(rules.readOnly, tls->clientKey);
    }
    // The PDF reader module is loaded from the program's folder the first time a run reads
    // a PDF file; a module there that is a link to another folder is followed by its rule.
    const std::string program = ProgramFile();
    if (!program.empty()) {
        rules.readOnly.push_back(FolderOf(program));
        rules.ifPresent.push_back(JoinPath(FolderOf(program), kPdfReaderModuleName));
    }
    AddSystemPlaces(rules);
    return rules;
}

void ConfineRun(RunState& state) {
    Log& log = state.log;
    if (!SandboxWanted(state.options)) {
        log.debug("Sandbox: off (sandbox=" + state.options.sandbox + ")");
        return;
    }
    const Confiner& confine = state.context.devices.confine;
    if (!confine) return;
    state.sandbox =
        confine(RunSandboxRules(state.options, state.http ? &state.http->tls() : nullptr));
    for (const std::string& note : state.sandbox.notes) log.debug("Sandbox: " + note);
    if (state.sandbox.applied())
        log.debug("Sandbox: " + state.sandbox.description());
    else
        log.debug("Sandbox: nothing could be applied, the run goes on without it");
}

}  // namespace tessaro
