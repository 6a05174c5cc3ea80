#pragma once
// Lets a handler run a step on the printer only: while a PdfMasked lives, the PDF document
// counts as not open, and the flag is put back however the step ends.

namespace tessaro {

class PdfMasked {
public:
    explicit PdfMasked(bool& pdfOpen) : flag_(pdfOpen), saved_(pdfOpen) { flag_ = false; }
    ~PdfMasked() { flag_ = saved_; }
    PdfMasked(const PdfMasked&) = delete;
    PdfMasked& operator=(const PdfMasked&) = delete;

private:
    bool& flag_;
    bool saved_;
};

}  // namespace tessaro
