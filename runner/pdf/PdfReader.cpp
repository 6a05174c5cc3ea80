#include "pdf/PdfReader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "pdf/PdfReaderModule.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

// The folder of the running program, from the kernel: never from the environment or the
// working folder (where downloads land), so nobody can point the program at a module of
// their own. Empty when the kernel does not say.
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') return {};
    return FolderOf(std::string(path, static_cast<size_t>(length)));
}

Result<PdfReaderModule> LoadBesideTheProgram() {
    const std::string folder = ProgramFolder();
    if (folder.empty())
        return Error{"cannot load the PDF reader: the program's own folder is unknown"};
    return PdfReaderModule::Load(JoinPath(folder, kPdfReaderModuleName));
}

}  // namespace

Result<PdfReaderModule> PdfReaderModule::Load(const std::string& file) {
    // Kept loaded for the life of the process, as the libraries the program links are.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return Error{"cannot load the PDF reader " + file + " : " + (why ? why : "unknown")};
    }
    const auto version = reinterpret_cast<int (*)()>(::dlsym(handle, kPdfReaderVersionSymbol));
    const auto read = reinterpret_cast<ReadFunction>(::dlsym(handle, kPdfReaderReadSymbol));
    if (!version || !read || version() != kPdfReaderInterfaceVersion) {
        ::dlclose(handle);
        return Error{"the PDF reader " + file + " is not this program's version"};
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
