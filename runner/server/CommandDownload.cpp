#include "server/CommandDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Log.h"
#include "RunOptionTable.h"
#include "server/HttpSession.h"
#include "server/MachineId.h"
#include "system/Files.h"

namespace tessaro {
namespace {

// The longest Internet error message that is logged.
constexpr size_t kMaxErrorMessageLength = 9999;

// The site's baseURL as it may be logged: UrlForLog, and past the host (or all of it, when
// it names no scheme and so no host can be told apart) masked as outside text, since a
// malformed address may hold the password where UrlForLog keeps the text. The host is the
// site's own and stays as written, whatever the password looks like.
std::string BaseUrlForLog(const Log& log, const std::string& url) {
    const std::string shown = UrlForLog(url);
    const size_t scheme = shown.find("://");
    if (scheme == std::string::npos) return log.maskSecrets(shown);
    const size_t rest = std::min(shown.find_first_of("/?", scheme + 3), shown.size());
    return shown.substr(0, rest) + log.maskSecrets(shown.substr(rest));
}

std::string Parameter(const ParameterMap& parameters, const std::string& name) {
    std::string value;
    LookupParameter(parameters, name, value);
    return value;
}

}  // namespace

std::string EncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || u >= 0x80 || c == '#' || c == '%') {
            encoded += '%';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string BuildRequestUrl(const ParameterMap& parameters, const RunOptions& options,
                            const std::string& machineId) {
    // Values go in as stored (the server expects "&" and "=" in them unencoded); only the
    // bytes a URL cannot carry at all are encoded.
    std::string url = Parameter(parameters, "baseURL");
    url += "&accountNumber=" + EncodeQueryValue(options.accountNumber);
    url += "&username=" + EncodeQueryValue(Parameter(parameters, "username"));
    url += "&password=" + EncodeQueryValue(Parameter(parameters, "password"));
    url += "&partialFlag=" + EncodeQueryValue(options.partialFlag);
    url += "&sortFlag=" + EncodeQueryValue(options.sortFlag);
    url += "&abnormalFlag=" + EncodeQueryValue(options.abnormalFlag);
    url += "&format=" + EncodeQueryValue(options.format);
    url += "&version=" + EncodeQueryValue(options.version);
    url += "&brisalMachineId=" + EncodeQueryValue(machineId);
    return url;
}

std::string CommandRequestUrl(const ParameterMap& parameters, const RunOptions& options,
                              Log& log) {
    std::string baseUrl;
    LookupParameter(parameters, "baseURL", baseUrl);
    // The server may echo the password in what it sends, raw or as it travelled; a
    // malformed baseURL may hold it where UrlForLog keeps the text.
    std::string password;
    if (LookupParameter(parameters, "password", password)) {
        log.addSecret(password);
        log.addSecret(EncodeQueryValue(password));
    }
    log.debug("baseURL = " + BaseUrlForLog(log, baseUrl));

    const std::string machineId = ComputeMachineId(log);
    return BuildRequestUrl(parameters, options, machineId);
}

Result<CommandFile> DownloadCommands(const CommandDownload& request, Log& log) {
    // The file is written through the descriptor it was created with, never opened again
    // by its name.
    Result<UniqueFile> spool = CreateUniqueFile(request.spoolFolder, "HEM");
    if (!spool) {
        const std::string folder = request.spoolFolder.empty() ? "." : request.spoolFolder;
        log.line("Cannot create a spool file in " + folder + " : " + spool.error().message +
                 " : nothing is requested.");
        return spool.error();
    }
    CommandFile file;
    file.spoolFile = spool->name;
    log.debug("Spool file name = " + file.spoolFile);

    const uint64_t maxBytes = static_cast<uint64_t>(request.maxCommandFileMB) << 20;
    FetchTimeLimit time;
    time.limit = std::chrono::minutes(request.commandDownloadMinutes);
    time.now = request.now;
    const FetchResult fetched =
        FetchUrlToFile(request.url, std::move(spool->fd), file.spoolFile, log, maxBytes,
                       request.connections, time);
    file.answerStatus = fetched.status;
    if (!fetched.bytes || fetched.tooLong || fetched.tooSlow) {
        // A spool file that could not be written whole is not run: remove what there is.
        ::unlink(file.spoolFile.c_str());
        if (fetched.tooLong) {
            log.line("The command file is longer than " +
                     std::to_string(request.maxCommandFileMB) +
                     " MB (maxCommandFileMB): spool file " + file.spoolFile +
                     " is removed and no command is run.");
            return Error{"the command file is too long"};
        }
        if (fetched.tooSlow) {
            // A server that drips its answer would otherwise hold the run, and its lock, for
            // as long as it likes; what arrived so far is not run, as a cut answer may lack
            // the lines that belong to it.
            log.line("The command file did not arrive within " +
                     std::to_string(request.commandDownloadMinutes) +
                     " minutes (commandDownloadMinutes): spool file " + file.spoolFile +
                     " is removed and no command is run.");
            return Error{"the command file arrived too slowly"};
        }
        return fetched.bytes.error();
    }
    return file;
}

namespace {

// The answer into the spool file as it arrives, up to maxBytes, keeping track of where its
// last complete line ends. The pieces are gathered into blocks of kSpoolBlockSize bytes, so
// a large command file is written in a few hundred calls rather than one per piece.
class SpoolSink final : public BodySink {
public:
    static constexpr size_t kSpoolBlockSize = 256 * 1024;

    SpoolSink(int fd, uint64_t maxBytes, Log& log, const FetchTimeLimit& time)
        : file_(fd, kSpoolBlockSize), maxBytes_(maxBytes), log_(log), time_(time), begin_(now()) {}

    std::chrono::steady_clock::time_point now() const {
        return NowOf(time_.now);
    }
    bool pastTimeLimit() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - begin_) >= time_.limit;
    }

    bool take(const char* data, size_t size) override {
        if (pastTimeLimit()) {
            tooSlow = true;
            return false;
        }
        if (size > maxBytes_ - total) {
            log_.line("The answer passed the limit of " + std::to_string(maxBytes_) +
                      " bytes: the transfer is aborted.");
            tooLong = true;
            return false;
        }
        if (!file_.take(data, size)) return false;
        if (const void* last = ::memrchr(data, '\n', size))
            lineEnd = total + static_cast<uint64_t>(static_cast<const char*>(last) - data) + 1;
        total += size;
        return true;
    }
    void end() override { file_.end(); }

    // Whether every byte taken reached the file (after end()).
    const Result<void>& written() const { return file_.error(); }

    uint64_t total = 0;
    uint64_t lineEnd = 0;  // bytes up to and with the last line end taken
    bool tooLong = false;
    bool tooSlow = false;

private:
    FileBodySink file_;
    uint64_t maxBytes_;
    Log& log_;
    const FetchTimeLimit& time_;
    std::chrono::steady_clock::time_point begin_;
};

}  // namespace

FetchResult FetchUrlToFile(const std::string& url, UniqueFd fd, const std::string& path,
                           Log& log, uint64_t maxBytes, const HttpConnections* connections,
                           const FetchTimeLimit& time) {
    FetchResult result;
    // The spool file is new and empty; one that is not is emptied first (without O_TRUNC at
    // its opening: ext4 takes that followed by writes as a file being replaced and writes the
    // whole file back to disk at close, which for a large command file costs more than its
    // transfer).
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || (info.st_size > 0 && ::ftruncate(fd.get(), 0) != 0)) {
        result.bytes = LastSystemError();
        log.line("Cannot open " + path + " for writing : " + result.bytes.error().message);
        return result;
    }
    SpoolSink spool(fd.get(), maxBytes, log, time);
    FetchSetup setup;
    setup.connections = connections;
    if (time.limit != std::chrono::milliseconds::max()) setup.total = time.limit;
    const Fetched fetched = Fetch(url, spool, setup);
    result.status = fetched.status;
    result.tooLong = spool.tooLong;
    // libcurl's own bound ends a transfer that stalls between two pieces; the clock tells.
    result.tooSlow = spool.tooSlow || (!fetched.transfer && spool.pastTimeLimit());
    Result<void> written = spool.written();
    if (!fetched.transfer)
        log.line("Error downloading data : " +
                 TransferFailureText(fetched, kMaxErrorMessageLength));
    uint64_t total = spool.total;
    if (!fetched.transfer && written && spool.lineEnd < total) {
        // The answer broke off: its last line may be the start of a longer one.
        if (::ftruncate(fd.get(), static_cast<off_t>(spool.lineEnd)) != 0) {
            written = LastSystemError();
        } else {
            log.line("The answer broke off: its unterminated last line (" +
                     std::to_string(total - spool.lineEnd) + " bytes) is dropped.");
            total = spool.lineEnd;
        }
    }
    if (fd.reset() != 0 && written) written = LastSystemError();
    if (!written) {
        log.line("Cannot write " + path + " : " + written.error().message);
        result.bytes = written.error();
        return result;
    }
    result.bytes = static_cast<int64_t>(total);
    return result;
}

}  // namespace tessaro
