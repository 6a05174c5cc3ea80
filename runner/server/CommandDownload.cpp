#include "server/CommandDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileHandle.h"
#include "files/TempFile.h"
#include "server/HttpSession.h"
#include "server/MachineId.h"

namespace tessaro {
namespace {

// The longest Internet error message that is logged.
constexpr size_t kMaxErrorMessageLength = 9999;

std::string Parameter(const ParameterMap& parameters, const std::string& name) {
    std::string value;
    LookupParameter(parameters, name, value);
    return value;
}

}  // namespace

std::string BuildRequestUrl(const ParameterMap& parameters, const RunOptions& options,
                            const std::string& machineId) {
    // Values go in exactly as stored: the server expects them unencoded.
    std::string url = Parameter(parameters, "baseURL");
    url += "&accountNumber=" + options.accountNumber;
    url += "&username=" + Parameter(parameters, "username");
    url += "&password=" + Parameter(parameters, "password");
    url += "&partialFlag=" + options.partialFlag;
    url += "&sortFlag=" + options.sortFlag;
    url += "&abnormalFlag=" + options.abnormalFlag;
    url += "&format=" + options.format;
    url += "&version=" + options.version;
    url += "&brisalMachineId=" + machineId;
    return url;
}

bool DownloadCommands(RunState& state) {
    Log& log = state.log;
    std::string baseUrl;
    LookupParameter(state.parameters, "baseURL", baseUrl);
    log.debug("baseURL = " + baseUrl);
    std::string password;
    if (LookupParameter(state.parameters, "password", password)) log.addSecret(password);

    const std::string machineId = ComputeMachineId(log);
    const std::string url = BuildRequestUrl(state.parameters, state.options, machineId);

    state.spoolFile.clear();
    errno = 0;
    const std::optional<std::string> spool =
        CreateUniqueFile(state.options.spoolFileDirectory, "HEM");
    if (!spool) {
        const int reason = errno;
        const std::string folder =
            state.options.spoolFileDirectory.empty() ? "." : state.options.spoolFileDirectory;
        log.line("Cannot create a spool file in " + folder +
                 (reason != 0 ? " : " + std::string(std::strerror(reason)) : std::string()) +
                 " : nothing is requested.");
        return false;
    }
    state.spoolFile = *spool;
    log.debug("Spool file name = " + state.spoolFile);

    if (FetchUrlToFile(url, state.spoolFile, log) < 0) {
        // A spool file that could not be written whole is not run: remove what there is.
        ::unlink(state.spoolFile.c_str());
        state.spoolFile.clear();
        return false;
    }
    return true;
}

int64_t FetchUrlToFile(const std::string& url, const std::string& path, Log& log) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        log.line("Cannot open " + path + " for writing : " + std::strerror(errno));
        return -1;
    }
    int64_t total = 0;
    bool writeFailed = false;
    int writeError = 0;
    {
        HttpSession session;
        try {
            UrlStream stream = session.openUrl(url, TransferKind::Text);
            char buffer[HttpSession::kChunkSize];
            for (;;) {
                const size_t count = stream.read(buffer, sizeof buffer);
                if (count == 0) break;
                if (const int error = WriteAll(fd, buffer, count); error != 0) {
                    writeFailed = true;
                    writeError = error;
                    break;
                }
                total += static_cast<int64_t>(count);
            }
        } catch (const InternetError& error) {
            std::string message = error.what();
            if (message.size() > kMaxErrorMessageLength) message.resize(kMaxErrorMessageLength);
            log.line("Error downloading data : " + message);
        }
    }
    if (::close(fd) != 0 && !writeFailed) {
        writeFailed = true;
        writeError = errno;
    }
    if (writeFailed) {
        log.line("Cannot write " + path + " : " + std::strerror(writeError));
        return -1;
    }
    return total;
}

}  // namespace tessaro
