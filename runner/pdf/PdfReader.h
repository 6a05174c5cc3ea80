#pragma once
// Reading finished PDF files back: their page count, whether they are locked and whether
// they may be printed. The reader (poppler and the dozen libraries it brings) lives in a
// module of its own beside the program, loaded the first time a run reads a PDF file, so a
// run that reads none neither spends the time nor the memory to load it.

#include <cerrno>
#include <string>

#include "system/Result.h"

namespace tessaro {

// The module's file name; it is installed in the program's own folder.
inline constexpr char kPdfReaderModuleName[] = "vastrel-pdf-reader.so";

struct PdfFileFacts {
    bool locked = false;     // opening it needs a password
    bool printable = false;  // its permissions allow printing
    int pages = 0;
};

// The reader module, loaded from one file.
class PdfReaderModule {
public:
    // An error names the file and why it cannot serve (missing; refused as not a regular
    // file or as a file the running account could change; not this program's module).
    static Result<PdfReaderModule> Load(const std::string& file);

    // The facts of the PDF file at path; an error when it does not load as a PDF file.
    Result<PdfFileFacts> read(const std::string& path) const;

private:
    using ReadFunction = int (*)(const char*, int*, int*, int*);
    explicit PdfReaderModule(ReadFunction read) : read_(read) {}

    ReadFunction read_;
};

// The facts of the PDF file at path, read by the module beside the running program (loaded
// once for the whole process, like any shared library). An error when the file does not
// load as a PDF file, or when the module cannot be loaded or is refused (the error then says
// so, and IsPdfReaderFailure tells it from a file that is no PDF).
Result<PdfFileFacts> ReadPdfFacts(const std::string& path);

// True for an error of the reader itself (missing, refused, not this program's), which
// says nothing about the PDF file.
inline bool IsPdfReaderFailure(const Error& error) {
    return error.code == ELIBACC || error.code == ELIBBAD;
}

}  // namespace tessaro
