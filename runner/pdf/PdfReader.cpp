#include "pdf/PdfReader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pdf/PdfReaderModule.h"
#include "system/OwnFiles.h"
#include "system/Paths.h"
#include "system/UniqueFd.h"

namespace tessaro {
namespace {

// Whether the account running the program could change the file: its owner (other than
// root, who may write anything and is trusted for the files it owns) with the owner's write
// bit, a member of its group with the group's, anyone with the others'. Root is trusted
// only with a file of its own that no group and no other account can write.
std::string WhyNotTrusted(const struct stat& info) {
    const uid_t account = ::geteuid();
    if (info.st_mode & S_IWOTH) return "every account can change it";
    if (account == 0) {
        if (info.st_uid != 0) return "it is not root's own";
        if (info.st_mode & S_IWGRP) return "its group can change it";
        return {};
    }
    if (info.st_uid == account && (info.st_mode & S_IWUSR) != 0)
        return "the account running the program can change it";
    if (info.st_mode & S_IWGRP) {
        bool member = info.st_gid == ::getegid();
        const int count = ::getgroups(0, nullptr);
        if (!member && count > 0) {
            std::vector<gid_t> groups(static_cast<size_t>(count));
            const int got = ::getgroups(count, groups.data());
            for (int i = 0; i < got && !member; ++i)
                member = groups[static_cast<size_t>(i)] == info.st_gid;
        }
        if (member) return "the account running the program can change it through its group";
    }
    return {};
}

Result<PdfReaderModule> LoadBesideTheProgram() {
    const std::string folder = ProgramFolder();
    if (folder.empty())
        return Error{"cannot load the PDF reader: the program's own folder is unknown", ELIBACC};
    return PdfReaderModule::Load(JoinPath(folder, kPdfReaderModuleName));
}

}  // namespace

Result<PdfReaderModule> PdfReaderModule::Load(const std::string& file) {
    // Only a regular file that the running account cannot change is loaded: code that a
    // download (always the account's own, always writable) put there never runs. It is
    // looked at through one descriptor and loaded through the same one, so what was checked
    // is what is loaded. Not blocking: a FIFO under the name must not hang the run.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Error{"cannot load the PDF reader " + file + " : " + std::strerror(errno), ELIBACC};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Error{"cannot load the PDF reader " + file + " : " + std::strerror(errno), ELIBACC};
    if (!S_ISREG(info.st_mode))
        return Error{"the PDF reader " + file + " is refused: it is not a regular file", ELIBBAD};
    if (const std::string why = WhyNotTrusted(info); !why.empty())
        return Error{"the PDF reader " + file + " is refused: " + why, ELIBBAD};
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
    // Kept loaded for the life of the process, as the libraries the program links are.
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return Error{"cannot load the PDF reader " + file + " : " + (why ? why : "unknown"),
                     ELIBACC};
    }
    const auto version = reinterpret_cast<int (*)()>(::dlsym(handle, kPdfReaderVersionSymbol));
    const auto read = reinterpret_cast<ReadFunction>(::dlsym(handle, kPdfReaderReadSymbol));
    if (!version || !read || version() != kPdfReaderInterfaceVersion) {
        ::dlclose(handle);
        return Error{"the PDF reader " + file + " is not this program's version", ELIBBAD};
    }
    return PdfReaderModule(read);
}

Result<PdfFileFacts> PdfReaderModule::read(const std::string& path) const {
    int locked = 0, printable = 0, pages = 0;
    if (read_(path.c_str(), &locked, &printable, &pages) == 0)
        return Error{"not a PDF file that can be read"};
    PdfFileFacts facts;
    facts.locked = locked != 0;
    facts.printable = printable != 0;
    facts.pages = pages;
    return facts;
}

Result<PdfFileFacts> ReadPdfFacts(const std::string& path) {
    static const Result<PdfReaderModule> module = LoadBesideTheProgram();
    if (!module) return module.error();
    return module->read(path);
}

}  // namespace tessaro
