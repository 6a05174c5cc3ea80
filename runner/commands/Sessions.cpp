#include "commands/Sessions.h"

#include "pdf/PdfDocument.h"
#include "render/PictureCache.h"
#include "render/PrinterDevice.h"

namespace tessaro {

PrinterSession::PrinterSession() = default;
PrinterSession::~PrinterSession() = default;

void PrinterSession::begin(std::unique_ptr<PrinterDevice> device) {
    device_ = std::move(device);
    dpiX_ = device_ ? device_->dpiX() : 0;
    dpiY_ = device_ ? device_->dpiY() : 0;
    state_ = State::PagePending;
}

void PrinterSession::breakPage() {
    // Only a page that was started is ended: a second PageBreak in a row would otherwise
    // end a page that was never begun.
    if (state_ == State::PageStarted && device_) device_->endPage();
    state_ = State::PagePending;
}

void PrinterSession::startPage() {
    if (state_ != State::PagePending) return;
    if (device_) device_->startPage();
    state_ = State::PageStarted;
}

std::unique_ptr<PrinterDevice> PrinterSession::close() {
    // The document counts as closed even when the print system fails to take it.
    state_ = State::Closed;
    return std::move(device_);
}

void PrinterSession::abandon() {
    if (!documentOpen()) return;
    // The device abandons its document when it goes: a print file is removed, a job is
    // canceled.
    device_.reset();
    state_ = State::Closed;
}

PictureCache& PrinterSession::pictures() {
    if (!pictures_) pictures_ = std::make_unique<PictureCache>();
    return *pictures_;
}

PdfSession::PdfSession(std::unique_ptr<PdfDocument> writer) : writer_(std::move(writer)) {}

PdfSession::~PdfSession() {
    // A PDF document still open is not completed: no file appears under its name.
    abandon();
}

void PdfSession::useWriter(std::unique_ptr<PdfDocument> writer) { writer_ = std::move(writer); }

bool PdfSession::openFile(const std::string& folder, const std::string& name,
                          const std::string& path) {
    color_ = Rgb{};
    if (!writer_ || !writer_->openFile(folder, name)) {
        pagePending_ = false;
        return false;
    }
    open_ = true;
    path_ = path;
    pagePending_ = true;
    return true;
}

void PdfSession::beginPage() {
    writer_->beginPage(kPdfPageWidth, kPdfPageHeight);
    const int font = writer_->findFont("Helvetica-Bold", "winansi", 0);
    writer_->setFont(font, 12.0f);
    restoreColor();
    pagePending_ = false;
}

void PdfSession::endPage() {
    writer_->endPage();
    pagePending_ = true;
}

bool PdfSession::close() {
    open_ = false;
    return writer_->close();
}

void PdfSession::abandon() {
    if (!open_ || !writer_) return;
    writer_->abandon();
    open_ = false;
    pagePending_ = false;
}

void PdfSession::paint(Rgb color) {
    writer_->setColor("both", "rgb", PdfComponent(color.red), PdfComponent(color.green),
                      PdfComponent(color.blue), 0.0f);
}

}  // namespace tessaro
