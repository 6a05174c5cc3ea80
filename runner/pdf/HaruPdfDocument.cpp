// The PDF document over libharu.
//
// One object serves the whole run; each openFile ... close pair is one libharu document that
// is freed again after its file is written, so fonts and images are looked up anew per file.
//
// libharu checks little of the page state the runner relies on (it happily draws on a page
// that was never begun when handed a NULL page), so this class keeps that state itself and
// refuses a call that does not fit it with one "PDFlib ..." line, leaving the document good.
// libharu's own errors go to OnHaruError, which keeps the first one and resets libharu's
// error at once: left alone, the error latches and every later call is dropped silently.
// After each libharu call the kept error is turned into a PdfError, because a drawing or
// saving call that failed half-way may have left the page content unusable.
//
// The file appears under its final name only complete: openFile creates a temporary file
// beside it at once (so a folder that cannot be written is found at openPDF), close writes
// the document into that file, checks and syncs it, and renames it onto the final name.

#include "pdf/HaruPdfDocument.h"

#include <fcntl.h>
#include <hpdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Log.h"
#include "pdf/PdfPictures.h"
#include "system/Beneath.h"
#include "system/Files.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

// The fonts every PDF reader has; they are never embedded.
constexpr std::array<std::string_view, 14> kBase14Fonts = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

constexpr size_t kMaxTextBytes = HPDF_LIMIT_MAX_STRING_LEN;
static_assert(kMaxPdfPages == HPDF_LIMIT_MAX_ARRAY, "one page list holds the pages of a file");
constexpr float kMaxFontSize = HPDF_MAX_FONTSIZE;

struct HaruDocFree {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using HaruDocHolder = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, HaruDocFree>;

// A libharu error as it was reported.
struct HaruFault {
    HPDF_STATUS code = HPDF_OK;
    HPDF_STATUS detail = 0;
    int systemError = 0;  // errno at the time, for file errors
};

bool IsMemoryFault(const HaruFault& fault) { return fault.code == HPDF_FAILD_TO_ALLOC_MEM; }

std::string FaultKind(const HaruFault& fault) {
    switch (fault.code) {
    case HPDF_FAILD_TO_ALLOC_MEM:
        return "memory error";
    case HPDF_FILE_IO_ERROR:
    case HPDF_FILE_OPEN_ERROR:
        return "I/O error";
    case HPDF_INVALID_PARAMETER:
    case HPDF_PAGE_OUT_OF_RANGE:
    case HPDF_REAL_OUT_OF_RANGE:
    case HPDF_STRING_OUT_OF_RANGE:
    case HPDF_PAGE_INVALID_FONT_SIZE:
    case HPDF_PAGE_INVALID_SIZE:
        return "value error";
    default:
        return "runtime error";
    }
}

std::string FaultText(const HaruFault& fault) {
    const char* what = nullptr;
    switch (fault.code) {
    case HPDF_FAILD_TO_ALLOC_MEM:
        what = "out of memory";
        break;
    case HPDF_FILE_IO_ERROR:
        what = "writing the file failed";
        break;
    case HPDF_FILE_OPEN_ERROR:
        what = "the file cannot be opened";
        break;
    case HPDF_ZLIB_ERROR:
        what = "compression failed";
        break;
    case HPDF_PAGE_INVALID_GMODE:
        what = "operation not allowed in the current drawing state";
        break;
    case HPDF_PAGE_FONT_NOT_FOUND:
        what = "no font set";
        break;
    case HPDF_INVALID_FONT_NAME:
        what = "unknown font";
        break;
    case HPDF_INVALID_ENCODING_NAME:
        what = "unknown encoding";
        break;
    case HPDF_INVALID_JPEG_DATA:
    case HPDF_UNSUPPORTED_JPEG_FORMAT:
        what = "unsupported JPEG data";
        break;
    case HPDF_INVALID_IMAGE:
        what = "invalid picture";
        break;
    case HPDF_INVALID_PARAMETER:
        what = "invalid argument";
        break;
    case HPDF_PAGE_OUT_OF_RANGE:
    case HPDF_REAL_OUT_OF_RANGE:
        what = "value out of range";
        break;
    default:
        break;
    }
    char code[48];
    std::snprintf(code, sizeof code, "error 0x%04X, detail %u", static_cast<unsigned>(fault.code),
                  static_cast<unsigned>(fault.detail));
    std::string text = what ? std::string(what) + " (" + code + ")" : std::string(code);
    if ((fault.code == HPDF_FILE_IO_ERROR || fault.code == HPDF_FILE_OPEN_ERROR) &&
        fault.systemError)
        text += ": " + std::string(std::strerror(fault.systemError));
    return text;
}

std::string Number(double value) { return FormatGeneral(value); }

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// The temporary file beside the final one, an AtomicFile: removed when it goes unless it was
// renamed onto the final name. Both live in the folder the final name leads to, reached
// beneath the PDF folder; the file is created exclusively and renamed within that folder.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { discard(); }

    // Creates the temporary file for name in folder; returns errno on failure, 0 on success.
    int create(const std::string& folder, const std::string& name) {
        discard();
        const Result<UniqueFd> base = OpenFolder(folder);
        if (!base) return base.error().code;
        Result<PlaceBeneath> place = ResolveBeneath(base->get(), name);
        if (!place) return place.error().code;
        struct stat info {};
        if (::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode))
            return EISDIR;
        const std::string& finalName = place->name;
        // A leading dot keeps the unfinished file out of ordinary listings.
        Result<AtomicFile> created = AtomicFile::CreateUnique(
            std::move(place->folder), finalName,
            AtomicFile::RandomNames("." + finalName + ".", ".tmp"), 100, O_RDWR);
        if (!created) return created.error().code;
        file_ = std::move(*created);
        finalPath_ = JoinPath(folder, name);
        hash_.reset();
        return 0;
    }

    const std::string& finalPath() const { return finalPath_; }

    // Writes the bytes of the saved document into the temporary file. Returns 0 or errno.
    int write(const unsigned char* data, size_t size) {
        const Result<void> written = file_.write(data, size);
        if (written) hash_.update(data, size);
        return written ? 0 : written.error().code;
    }

    // After the document was written: checks that the whole document reached the file,
    // syncs it and renames it onto the final name. Returns an empty text on success, else
    // what went wrong; the temporary file is removed in that case.
    std::string commit() {
        if (std::string problem = checkComplete(); !problem.empty()) {
            discard();
            return problem;
        }
        // The new name itself is made durable; a folder that cannot be synced is not an error.
        if (const Result<void> committed = file_.commit(Durability::Synced); !committed) {
            switch (file_.failedStep()) {
            case AtomicFile::Step::Sync:
                return "sync failed: " + committed.error().message;
            case AtomicFile::Step::Close:
                return "close failed: " + committed.error().message;
            default:
                return "rename failed: " + committed.error().message;
            }
        }
        return {};
    }

    void discard() { file_.discard(); }

    // The bytes written so far, as they went into the file.
    ContentDigest written() const { return hash_.digest(); }

private:
    std::string checkComplete() const {
        struct stat info {};
        if (::fstat(file_.fd(), &info) != 0)
            return std::string("stat failed: ") + std::strerror(errno);
        static constexpr char kEnd[] = "%%EOF";
        char tail[16] = {};
        const off_t size = info.st_size;
        const off_t want = std::min<off_t>(size, static_cast<off_t>(sizeof tail));
        if (want <= 0 || ::pread(file_.fd(), tail, static_cast<size_t>(want), size - want) != want)
            return "the written file is empty or unreadable";
        if (std::string_view(tail, static_cast<size_t>(want)).find(kEnd) == std::string_view::npos)
            return "the written file is incomplete (" + std::to_string(size) + " bytes)";
        return {};
    }

    AtomicFile file_;
    std::string finalPath_;
    Sha256 hash_;
};

class HaruPdfDocument final : public PdfDocument {
public:
    explicit HaruPdfDocument(Log& log) : log_(log) {}
    ~HaruPdfDocument() override { abandon(); }

    bool openFile(const std::string& folder, const std::string& name) override;
    bool close() override;
    int pagesOfLastFile() const override { return lastFilePages_; }
    ContentDigest writtenOfLastFile() const override { return lastFileWritten_; }
    void abandon() override;

    void beginPage(float width, float height) override;
    void endPage() override;
    int findFont(const std::string& name, const std::string& encoding, int embed) override;
    void setFont(int font, float size) override;
    void setColor(const std::string& type, const std::string& space, float c1, float c2, float c3,
                  float c4) override;
    void setTextPos(float x, float y) override;
    void show(std::string_view windows1252Text) override;
    void rotate(float degrees) override;
    void setLineWidth(float width) override;
    void moveTo(float x, float y) override;
    void lineTo(float x, float y) override;
    void curveTo(float x1, float y1, float x2, float y2, float x3, float y3) override;
    void rect(float x, float y, float width, float height) override;
    void closePath() override;
    void stroke() override;
    void fill() override;
    void setParameter(const std::string& key, const std::string& value) override;
    int openImageFile(const std::string& type, const std::string& path) override;
    float getValue(const std::string& key, float modifier) override;
    void placeImage(int image, float x, float y, float scale) override;
    void closeImage(int image) override;

private:
    struct Image {
        HPDF_Image image = nullptr;
        float width = 0;
        float height = 0;
        bool open = false;
    };

    static void HPDF_STDCALL OnHaruError(HPDF_STATUS code, HPDF_STATUS detail, void* self) {
        static_cast<HaruPdfDocument*>(self)->noteFault(code, detail);
    }
    void noteFault(HPDF_STATUS code, HPDF_STATUS detail) {
        if (fault_.code == HPDF_OK) fault_ = HaruFault{code, detail, errno};
        if (doc_) HPDF_ResetError(doc_.get());
    }
    // Takes the error libharu reported since the last call, if any.
    HaruFault takeFault() {
        if (fault_.code == HPDF_OK && doc_ && HPDF_GetError(doc_.get()) != HPDF_OK) {
            // An error libharu set without reporting it.
            fault_ = HaruFault{HPDF_GetError(doc_.get()), HPDF_GetErrorDetail(doc_.get()), errno};
            HPDF_ResetError(doc_.get());
        }
        return std::exchange(fault_, HaruFault{});
    }
    // After a drawing or page call: an error there leaves the document unusable.
    void check(std::string_view call) {
        const HaruFault fault = takeFault();
        if (fault.code != HPDF_OK)
            throw PdfError(FaultKind(fault), std::string(call) + ": " + FaultText(fault));
    }

    void refuse(std::string_view kind, std::string_view call, const std::string& message) {
        // The message may name a file or a font the server chose.
        log_.error("PDFlib " + std::string(kind) + ": " + std::string(call) + ": " +
                   log_.maskSecrets(message));
    }
    bool needDocument(std::string_view call) {
        if (open_) return true;
        refuse("runtime error", call, "no PDF document is open, call ignored");
        return false;
    }
    bool needPage(std::string_view call) {
        if (page_) return true;
        // Past the page limit every page call is dropped without a line of its own.
        if (pageLimitHit_) return false;
        refuse("runtime error", call,
               open_ ? "no page is begun, call ignored" : "no PDF document is open, call ignored");
        return false;
    }
    bool needPageWithoutPath(std::string_view call) {
        if (!needPage(call)) return false;
        if (!pathOpen_) return true;
        refuse("runtime error", call, "not allowed while a path is being built, call ignored");
        return false;
    }
    bool needFinite(std::string_view call, std::initializer_list<float> values) {
        if (Finite(values)) return true;
        refuse("value error", call, "coordinate is not a finite number, call ignored");
        return false;
    }
    const Image* findImage(std::string_view call, double handle) {
        if (handle >= 0 && handle < static_cast<double>(images_.size())) {
            const Image& image = images_[static_cast<size_t>(handle)];
            if (image.open) return &image;
        }
        refuse("runtime error", call,
               "no open image with handle " + Number(handle) + ", call ignored");
        return nullptr;
    }
    void imageWarning(const std::string& type, const std::string& path, const std::string& why) {
        log_.error("PDFlib warning: PDF_open_image_file: cannot open " + type + " picture '" +
                   log_.maskSecrets(path) + "': " + log_.maskSecrets(why));
    }
    int addImage(const std::string& type, const std::string& path, HPDF_Image image,
                 std::string key);
    void endPageNow();
    void resetFileState();
    std::string saveInto(PendingFile& file, std::string& kind);

    Log& log_;
    HaruDocHolder doc_;
    HaruFault fault_;
    bool open_ = false;
    PendingFile file_;
    HPDF_Page page_ = nullptr;
    unsigned pagesBegun_ = 0;
    int lastFilePages_ = -1;
    ContentDigest lastFileWritten_;
    bool pageLimitHit_ = false;
    bool pathOpen_ = false;
    bool fontSet_ = false;
    float textX_ = 0;
    float textY_ = 0;
    std::string textBuffer_;
    std::vector<HPDF_Font> fonts_;
    std::unordered_map<std::string, int> fontHandles_;  // name + "\n" + encoding
    std::vector<Image> images_;
    // Pictures stored in the open document by content (PictureKey); libharu's images
    // belong to the document and go with it.
    std::unordered_map<std::string, HPDF_Image> storedPictures_;
};

void HaruPdfDocument::resetFileState() {
    page_ = nullptr;
    pagesBegun_ = 0;
    pageLimitHit_ = false;
    pathOpen_ = false;
    fontSet_ = false;
    textX_ = textY_ = 0;
    fonts_.clear();
    fontHandles_.clear();
    images_.clear();
    storedPictures_.clear();
}

bool HaruPdfDocument::openFile(const std::string& folder, const std::string& name) {
    constexpr std::string_view call = "PDF_open_file";
    const std::string path = JoinPath(folder, name);
    if (open_) {
        refuse("runtime error", call, "a PDF document is already open, '" + path + "' not opened");
        return false;
    }
    const int error = name.empty() || name.back() == '/' ? EISDIR : file_.create(folder, name);
    if (error == EISDIR) {
        refuse("I/O error", call, "'" + path + "' is not a file name");
        return false;
    }
    if (error != 0) {
        refuse("I/O error", call, "cannot create '" + path + "' (" + std::strerror(error) + ")");
        return false;
    }
    if (!doc_) {
        doc_.reset(HPDF_New(&HaruPdfDocument::OnHaruError, this));
    } else {
        HPDF_NewDoc(doc_.get());
    }
    HaruFault fault = takeFault();
    if (doc_ && fault.code == HPDF_OK) {
        HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
        fault = takeFault();
    }
    if (!doc_ || fault.code != HPDF_OK) {
        file_.discard();
        if (doc_) HPDF_FreeDoc(doc_.get());
        refuse(doc_ ? FaultKind(fault) : "memory error", call,
               "cannot start a document for '" + path + "'" +
                   (doc_ ? " (" + FaultText(fault) + ")" : ""));
        return false;
    }
    resetFileState();
    open_ = true;
    return true;
}

// Writes the document into the pending file through the file's own descriptor, so the bytes
// go exactly where the file was created. Returns an empty text, or what went wrong with
// kind set.
std::string HaruPdfDocument::saveInto(PendingFile& file, std::string& kind) {
    HPDF_SaveToStream(doc_.get());
    HaruFault fault = takeFault();
    if (fault.code == HPDF_OK) {
        HPDF_ResetStream(doc_.get());
        fault = takeFault();
    }
    std::vector<HPDF_BYTE> buffer(64 * 1024);
    while (fault.code == HPDF_OK) {
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(buffer.size());
        const HPDF_STATUS status = HPDF_ReadFromStream(doc_.get(), buffer.data(), &size);
        fault = takeFault();
        // The end of the stream comes as an error of its own.
        if (fault.code == HPDF_STREAM_EOF) fault = HaruFault{};
        if (size > 0) {
            if (const int error = file.write(buffer.data(), size); error != 0) {
                kind = "I/O error";
                return std::string("writing the file failed: ") + std::strerror(error);
            }
        }
        if (status != HPDF_OK || size == 0) break;
    }
    if (fault.code != HPDF_OK) {
        kind = FaultKind(fault);
        return FaultText(fault);
    }
    return {};
}

bool HaruPdfDocument::close() {
    constexpr std::string_view call = "PDF_close";
    if (!open_) {
        refuse("runtime error", call, "no PDF document is open, call ignored");
        return false;
    }
    std::string problem;
    std::string kind = "I/O error";
    // The caller ends the page first; a page left open is ended here so the file is whole.
    if (page_) {
        try {
            endPageNow();
        } catch (const PdfError& error) {
            kind = error.kind;
            problem = error.what();
        }
    }
    if (!problem.empty()) {
        // Nothing is saved from a document whose last page failed.
    } else if (pagesBegun_ == 0) {
        kind = "runtime error";
        problem = "the document has no pages";
    } else {
        problem = saveInto(file_, kind);
        if (problem.empty()) problem = file_.commit();
    }
    const std::string finalPath = file_.finalPath();
    lastFilePages_ = problem.empty() ? static_cast<int>(pagesBegun_) : -1;
    lastFileWritten_ = problem.empty() ? file_.written() : ContentDigest{};
    file_.discard();
    HPDF_FreeDoc(doc_.get());
    takeFault();
    resetFileState();
    open_ = false;
    if (!problem.empty()) {
        refuse(kind, call, problem + ", no file written for '" + finalPath + "'");
        return false;
    }
    return true;
}

void HaruPdfDocument::abandon() {
    if (!open_) return;
    file_.discard();
    if (doc_) HPDF_FreeDoc(doc_.get());
    fault_ = HaruFault{};
    resetFileState();
    open_ = false;
}

void HaruPdfDocument::beginPage(float width, float height) {
    constexpr std::string_view call = "PDF_begin_page";
    if (!needDocument(call)) return;
    if (page_) {
        refuse("runtime error", call, "a page is already begun, call ignored");
        return;
    }
    if (pagesBegun_ >= kMaxPdfPages) {
        // libharu keeps every page in one list of the page tree, which holds at most this
        // many; one more would fail the whole document. The pages after it are left out
        // and the file keeps the ones before, said once per file.
        if (!pageLimitHit_)
            log_.line(
                "PDF file " + log_.maskSecrets(file_.finalPath()) + " has reached " +
                std::to_string(kMaxPdfPages) +
                " pages, the most a PDF file can hold: the pages after them are left out of it...");
        pageLimitHit_ = true;
        return;
    }
    if (!(width >= HPDF_MIN_PAGE_SIZE && width <= HPDF_MAX_PAGE_SIZE &&
          height >= HPDF_MIN_PAGE_SIZE && height <= HPDF_MAX_PAGE_SIZE)) {
        refuse("value error", call,
               "page size " + Number(width) + " x " + Number(height) +
                   " is out of range, call ignored");
        return;
    }
    HPDF_Page page = HPDF_AddPage(doc_.get());
    check(call);
    HPDF_Page_SetWidth(page, width);
    HPDF_Page_SetHeight(page, height);
    check(call);
    page_ = page;
    ++pagesBegun_;
    pathOpen_ = false;
    fontSet_ = false;
    textX_ = textY_ = 0;
}

void HaruPdfDocument::endPageNow() {
    if (pathOpen_) {
        refuse("runtime error", "PDF_end_page", "unfinished path dropped");
        HPDF_Page_EndPath(page_);
        pathOpen_ = false;
    }
    page_ = nullptr;
    check("PDF_end_page");
}

void HaruPdfDocument::endPage() {
    if (!needPage("PDF_end_page")) return;
    endPageNow();
}

int HaruPdfDocument::findFont(const std::string& name, const std::string& encoding, int embed) {
    constexpr std::string_view call = "PDF_findfont";
    if (!needDocument(call)) return -1;
    const char* encodingName = nullptr;
    if (encoding == "winansi")
        encodingName = HPDF_ENCODING_WIN_ANSI;
    else if (encoding == "macroman")
        encodingName = HPDF_ENCODING_MAC_ROMAN;
    else if (encoding != "builtin") {
        refuse("value error", call,
               "unknown encoding '" + encoding + "', font '" + name + "' not found");
        return -1;
    }
    // Symbol and ZapfDingbats only have their own built-in encoding.
    if (name == "Symbol" || name == "ZapfDingbats") encodingName = nullptr;
    if (std::find(kBase14Fonts.begin(), kBase14Fonts.end(), name) == kBase14Fonts.end()) {
        refuse("runtime error", call,
               "font '" + name + "' with encoding '" + encoding + "' not found");
        return -1;
    }
    if (embed != 0)
        log_.error("PDFlib warning: PDF_findfont: font '" + name +
                   "' is a standard font and is not embedded");
    const std::string key = name + "\n" + encoding;
    if (const auto known = fontHandles_.find(key); known != fontHandles_.end())
        return known->second;
    HPDF_Font font = HPDF_GetFont(doc_.get(), name.c_str(), encodingName);
    check(call);
    if (!font)
        throw PdfError("runtime error",
                       std::string(call) + ": font '" + name + "' could not be loaded");
    fonts_.push_back(font);
    const int handle = static_cast<int>(fonts_.size()) - 1;
    fontHandles_.emplace(key, handle);
    return handle;
}

void HaruPdfDocument::setFont(int font, float size) {
    constexpr std::string_view call = "PDF_setfont";
    // A face findfont did not know was logged there already.
    if (font == -1) return;
    if (!needPageWithoutPath(call)) return;
    if (font < 0 || font >= static_cast<int>(fonts_.size())) {
        refuse("runtime error", call,
               "no font with handle " + std::to_string(font) + ", call ignored");
        return;
    }
    if (!(size > 0.0f && size <= kMaxFontSize)) {
        refuse("value error", call, "font size " + Number(size) + " is out of range, call ignored");
        return;
    }
    HPDF_Page_SetFontAndSize(page_, fonts_[static_cast<size_t>(font)], size);
    check(call);
    fontSet_ = true;
}

void HaruPdfDocument::setColor(const std::string& type, const std::string& space, float c1,
                               float c2, float c3, float) {
    constexpr std::string_view call = "PDF_setcolor";
    if (!needPageWithoutPath(call)) return;
    const bool fill = type == "both" || type == "fill";
    const bool strokeToo = type == "both" || type == "stroke";
    if (!fill && !strokeToo) {
        refuse("value error", call, "unknown colour type '" + type + "', call ignored");
        return;
    }
    auto inRange = [](std::initializer_list<float> values) {
        for (float v : values)
            if (!(v >= 0.0f && v <= 1.0f)) return false;
        return true;
    };
    // The runner colours in RGB only.
    if (space != "rgb") {
        refuse("value error", call, "unknown colour space '" + space + "', call ignored");
        return;
    }
    if (!inRange({c1, c2, c3})) {
        refuse("value error", call, "colour value out of range, call ignored");
        return;
    }
    if (fill) HPDF_Page_SetRGBFill(page_, c1, c2, c3);
    if (strokeToo) HPDF_Page_SetRGBStroke(page_, c1, c2, c3);
    check(call);
}

void HaruPdfDocument::setTextPos(float x, float y) {
    constexpr std::string_view call = "PDF_set_text_pos";
    if (!needPage(call) || !needFinite(call, {x, y})) return;
    textX_ = x;
    textY_ = y;
}

void HaruPdfDocument::show(std::string_view text) {
    constexpr std::string_view call = "PDF_show";
    if (!needPageWithoutPath(call)) return;
    if (!fontSet_) {
        refuse("runtime error", call, "no font set, call ignored");
        return;
    }
    // The library takes a C string: the text ends at a zero byte, which has no glyph anyway.
    text = text.substr(0, text.find('\0'));
    if (text.size() > kMaxTextBytes) {
        log_.error("PDFlib warning: PDF_show: text of " + std::to_string(text.size()) +
                   " bytes cut to " + std::to_string(kMaxTextBytes));
        text = text.substr(0, kMaxTextBytes);
    }
    if (text.empty()) return;
    textBuffer_.assign(text);
    // One text object per string: the page stays in its normal state between calls, so a
    // rotation or a path can follow at once.
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetTextMatrix(page_, 1, 0, 0, 1, textX_, textY_);
    HPDF_Page_ShowText(page_, textBuffer_.c_str());
    // The text position moves on to the end of the string, as the next show expects.
    const HPDF_Point end = HPDF_Page_GetCurrentTextPos(page_);
    HPDF_Page_EndText(page_);
    check(call);
    textX_ = end.x;
    textY_ = end.y;
}

void HaruPdfDocument::rotate(float degrees) {
    constexpr std::string_view call = "PDF_rotate";
    if (!needPageWithoutPath(call)) return;
    if (!std::isfinite(degrees)) {
        refuse("value error", call, "angle is not a finite number, call ignored");
        return;
    }
    if (degrees == 0.0f) return;
    const double radians = static_cast<double>(degrees) * std::numbers::pi / 180.0;
    const auto c = static_cast<HPDF_REAL>(std::cos(radians));
    const auto s = static_cast<HPDF_REAL>(std::sin(radians));
    HPDF_Page_Concat(page_, c, s, -s, c, 0, 0);
    check(call);
}

void HaruPdfDocument::setLineWidth(float width) {
    constexpr std::string_view call = "PDF_setlinewidth";
    if (!needPageWithoutPath(call)) return;
    if (!(width > 0.0f)) {
        log_.error("PDFlib warning: PDF_setlinewidth: line width " + Number(width) +
                   " is not positive, call ignored");
        return;
    }
    if (!needFinite(call, {width})) return;
    HPDF_Page_SetLineWidth(page_, width);
    check(call);
}

void HaruPdfDocument::moveTo(float x, float y) {
    constexpr std::string_view call = "PDF_moveto";
    if (!needPage(call) || !needFinite(call, {x, y})) return;
    HPDF_Page_MoveTo(page_, x, y);
    check(call);
    pathOpen_ = true;
}

void HaruPdfDocument::lineTo(float x, float y) {
    constexpr std::string_view call = "PDF_lineto";
    if (!needPage(call) || !needFinite(call, {x, y})) return;
    if (!pathOpen_) {
        refuse("runtime error", call, "no current point, call ignored");
        return;
    }
    HPDF_Page_LineTo(page_, x, y);
    check(call);
}

void HaruPdfDocument::curveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
    constexpr std::string_view call = "PDF_curveto";
    if (!needPage(call) || !needFinite(call, {x1, y1, x2, y2, x3, y3})) return;
    if (!pathOpen_) {
        refuse("runtime error", call, "no current point, call ignored");
        return;
    }
    HPDF_Page_CurveTo(page_, x1, y1, x2, y2, x3, y3);
    check(call);
}

void HaruPdfDocument::rect(float x, float y, float width, float height) {
    constexpr std::string_view call = "PDF_rect";
    if (!needPage(call) || !needFinite(call, {x, y, width, height})) return;
    HPDF_Page_Rectangle(page_, x, y, width, height);
    check(call);
    pathOpen_ = true;
}

void HaruPdfDocument::closePath() {
    constexpr std::string_view call = "PDF_closepath";
    if (!needPage(call)) return;
    if (!pathOpen_) {
        refuse("runtime error", call, "no path to close, call ignored");
        return;
    }
    HPDF_Page_ClosePath(page_);
    check(call);
}

void HaruPdfDocument::stroke() {
    constexpr std::string_view call = "PDF_stroke";
    if (!needPage(call)) return;
    if (!pathOpen_) {
        refuse("runtime error", call, "no path to stroke, call ignored");
        return;
    }
    pathOpen_ = false;
    HPDF_Page_Stroke(page_);
    check(call);
}

void HaruPdfDocument::fill() {
    constexpr std::string_view call = "PDF_fill";
    if (!needPage(call)) return;
    if (!pathOpen_) {
        refuse("runtime error", call, "no path to fill, call ignored");
        return;
    }
    pathOpen_ = false;
    HPDF_Page_Fill(page_);
    check(call);
}

void HaruPdfDocument::setParameter(const std::string& key, const std::string& value) {
    constexpr std::string_view call = "PDF_set_parameter";
    // Pictures that cannot be opened are always reported as warnings here.
    if (key == "imagewarning" && (value == "true" || value == "false")) return;
    refuse("value error", call, "unknown parameter '" + key + "' = '" + value + "', call ignored");
}

int HaruPdfDocument::addImage(const std::string& type, const std::string& path, HPDF_Image image,
                              std::string key) {
    const HaruFault fault = takeFault();
    if (IsMemoryFault(fault))
        throw PdfError(FaultKind(fault), "PDF_open_image_file: " + FaultText(fault));
    // A failed load leaves at most an unused object behind, which does no harm to the file.
    if (fault.code != HPDF_OK || !image) {
        imageWarning(type, path, fault.code != HPDF_OK ? FaultText(fault) : "not loaded");
        return -1;
    }
    Image entry;
    entry.image = image;
    entry.width = static_cast<float>(HPDF_Image_GetWidth(image));
    entry.height = static_cast<float>(HPDF_Image_GetHeight(image));
    entry.open = true;
    check("PDF_open_image_file");
    images_.push_back(entry);
    if (!key.empty()) storedPictures_.emplace(std::move(key), image);
    return static_cast<int>(images_.size()) - 1;
}

int HaruPdfDocument::openImageFile(const std::string& type, const std::string& path) {
    constexpr std::string_view call = "PDF_open_image_file";
    if (!needDocument(call)) return -1;
    if (page_ && pathOpen_) {
        refuse("runtime error", call, "not allowed while a path is being built, call ignored");
        return -1;
    }
    if (type != "jpeg" && type != "gif" && type != "tiff") {
        imageWarning(type, path, "unsupported image type");
        return -1;
    }
    Result<std::vector<uint8_t>> read = ReadPictureFile(path);
    if (!read) {
        imageWarning(type, path, read.error().message);
        return -1;
    }
    std::vector<uint8_t> bytes = std::move(*read);
    // The same picture drawn again in this document (a logo on every page) reuses the
    // image stored the first time instead of storing it once more.
    std::string key = PictureKey(type, bytes);
    if (const auto stored = storedPictures_.find(key);
        !key.empty() && stored != storedPictures_.end())
        return addImage(type, path, stored->second, {});
    if (type == "jpeg") {
        // JPEG goes into the file as it is; only its header is checked first.
        if (const Result<void> usable = CheckJpegData(bytes); !usable) {
            imageWarning(type, path, usable.error().message);
            return -1;
        }
        return addImage(type, path,
                        HPDF_LoadJpegImageFromMem(doc_.get(), bytes.data(),
                                                  static_cast<HPDF_UINT>(bytes.size())),
                        std::move(key));
    }
    const Result<RgbPicture> picture = DecodeRgbPicture(bytes, type);
    std::vector<uint8_t>().swap(bytes);  // the file's bytes are no longer needed
    if (!picture) {
        imageWarning(type, path, picture.error().message);
        return -1;
    }
    return addImage(type, path,
                    HPDF_LoadRawImageFromMem(doc_.get(), picture->rgb.data(), picture->width,
                                             picture->height, HPDF_CS_DEVICE_RGB, 8),
                    std::move(key));
}

float HaruPdfDocument::getValue(const std::string& key, float modifier) {
    constexpr std::string_view call = "PDF_get_value";
    if (key == "imagewidth" || key == "imageheight") {
        const Image* image = findImage(call, modifier);
        if (!image) return 0.0f;
        return key == "imagewidth" ? image->width : image->height;
    }
    refuse("value error", call, "unknown key '" + key + "', call ignored");
    return 0.0f;
}

void HaruPdfDocument::placeImage(int handle, float x, float y, float scale) {
    constexpr std::string_view call = "PDF_place_image";
    if (!needPageWithoutPath(call)) return;
    const Image* image = findImage(call, handle);
    if (!image || !needFinite(call, {x, y})) return;
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        refuse("value error", call, "scale " + Number(scale) + " is out of range, call ignored");
        return;
    }
    HPDF_Page_DrawImage(page_, image->image, x, y, image->width * scale, image->height * scale);
    check(call);
}

void HaruPdfDocument::closeImage(int handle) {
    // The picture stays in the file for the pages that show it; only the handle ends.
    if (findImage("PDF_close_image", handle)) images_[static_cast<size_t>(handle)].open = false;
}

}  // namespace

std::unique_ptr<PdfDocument> NewHaruPdfDocument(Log& log) {
    return std::make_unique<HaruPdfDocument>(log);
}

}  // namespace tessaro
