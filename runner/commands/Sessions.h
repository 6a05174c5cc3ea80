#pragma once
// The state of each device the command handlers drive during a run, behind the operations
// that change it: a handler asks its session what is open and tells it what happens, and
// never sets a flag of its own.

#include <memory>
#include <set>
#include <string>

#include "Geometry.h"

namespace tessaro {

class PdfDocument;
class PictureCache;
class PrinterDevice;

// What the run made, for the closing statistics and the journal.
struct RunCounters {
    unsigned hl7FilesCreated = 0;
    unsigned pdfFilesCreated = 0;
    unsigned pagesPrinted = 0;
};

// The printer: one print document at a time on one device, with the page model of the
// openPrinter, PageBreak and closePrinter commands.
class PrinterSession {
public:
    //   NotInUse     start of run
    //   PagePending  openPrinter; PageBreak: the next drawing command starts a page
    //   PageStarted  a drawing command started the page
    //   Closed       closePrinter; the next drawing command or PageBreak reopens the printer
    // A document whose printer could not be opened runs through the same states without a
    // device: nothing is drawn on it and no page of it is counted.
    enum class State { NotInUse, PagePending, PageStarted, Closed };

    PrinterSession();
    ~PrinterSession();
    PrinterSession(const PrinterSession&) = delete;
    PrinterSession& operator=(const PrinterSession&) = delete;

    State state() const { return state_; }
    // Once openPrinter was seen the run prints, also after closePrinter.
    bool inUse() const { return state_ != State::NotInUse; }
    bool documentOpen() const {
        return state_ == State::PagePending || state_ == State::PageStarted;
    }
    bool pagePending() const { return state_ == State::PagePending || state_ == State::Closed; }
    // The device to draw on; none while no document is open or when its printer could not
    // be opened.
    PrinterDevice* device() const { return device_.get(); }
    // The device's resolution in dots per inch; 0 without a device.
    int dpiX() const { return dpiX_; }
    int dpiY() const { return dpiY_; }

    // A new document with its first page pending, on device (none: the printer could not
    // be opened).
    void begin(std::unique_ptr<PrinterDevice> device);
    // Ends the started page, if any; the next page is pending.
    void breakPage();
    // Starts the pending page.
    void startPage();
    // Ends the document and hands its device over to be finished (none when its printer
    // could not be opened).
    std::unique_ptr<PrinterDevice> close();
    // Drops the open document with its device, which abandons it: nothing is printed.
    void abandon();

    // Pictures decoded for the printer in this run (made when the first one is asked for).
    PictureCache& pictures();
    // True the first time this run names queue.
    bool firstLookAt(const std::string& queue) { return queuesChecked_.insert(queue).second; }

private:
    State state_ = State::NotInUse;
    std::unique_ptr<PrinterDevice> device_;
    int dpiX_ = 0;
    int dpiY_ = 0;
    std::unique_ptr<PictureCache> pictures_;
    std::set<std::string> queuesChecked_;
};

// The PDF file of openPDF and closePDF, on the run's one PDF writer.
class PdfSession {
public:
    explicit PdfSession(std::unique_ptr<PdfDocument> writer);
    ~PdfSession();
    PdfSession(const PdfSession&) = delete;
    PdfSession& operator=(const PdfSession&) = delete;

    bool open() const { return open_; }
    // True while no page of the open file is begun (the next drawing command begins one).
    bool pagePending() const { return pagePending_; }
    bool hasWriter() const { return writer_ != nullptr; }
    // The writer to draw with; only while a file is open.
    PdfDocument& writer() const { return *writer_; }
    // Puts another writer in place (a test's); no file may be open.
    void useWriter(std::unique_ptr<PdfDocument> writer);
    // The final name of the open file, as the log and the journal show it.
    const std::string& path() const { return path_; }

    // The colour of the last Color command, which a new page starts with.
    Rgb color() const { return color_; }
    void keepColor(Rgb color) { color_ = color; }
    // The text angle in degrees of the last Font command.
    float textAngle() const { return textAngle_; }
    void setTextAngle(float degrees) { textAngle_ = degrees; }

    // Opens name in folder as a new file, shown as path; false when the writer refused it
    // (the commands up to the next openPDF then draw on the printer alone).
    bool openFile(const std::string& folder, const std::string& name, const std::string& path);
    void beginPage();
    void endPage();
    // Completes the open file; true when it is there under its final name.
    bool close();
    // Drops the open file: nothing appears under its name.
    void abandon();

    // Sets the colour for fill and stroke; restoreColor sets it back to color().
    void paint(Rgb color);
    void restoreColor() { paint(color_); }

private:
    std::unique_ptr<PdfDocument> writer_;
    bool open_ = false;
    bool pagePending_ = false;
    std::string path_;
    Rgb color_{};
    float textAngle_ = 0.0f;
};

}  // namespace tessaro
