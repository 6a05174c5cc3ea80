// The PDF reader module: poppler behind the two C functions of PdfReaderModule.h.

#include "pdf/PdfReaderModule.h"

#include <poppler-document.h>
#include <poppler-global.h>

#include <exception>
#include <memory>
#include <string>

namespace {

// poppler reports damaged files on standard error; the runner says what it needs itself.
void IgnorePopplerMessage(const std::string&, void*) {}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int VastrelPdfReaderVersion() {
    return tessaro::kPdfReaderInterfaceVersion;
}

__attribute__((visibility("default"))) int VastrelReadPdf(const char* path, int* locked,
                                                          int* printable, int* pages) {
    try {
        poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);
        // Loaded without any password: an owner password would grant every permission.
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
        if (!document) return 0;
        *locked = document->is_locked() ? 1 : 0;
        *printable = !*locked && document->has_permission(poppler::perm_print) ? 1 : 0;
        *pages = *locked ? 0 : document->pages();
        return 1;
    } catch (const std::exception&) {
        return 0;  // no exception crosses the C interface
    }
}

}  // extern "C"
