#include "render/CairoPrinterDevice.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Log.h"
#include "render/CairoFace.h"
#include "render/ContentHash.h"
#include "render/FontCache.h"
#include "render/FontEncoding.h"

namespace tessaro {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Font heights beyond this (about 55 inches at 600 dpi) come only from broken input; cairo
// cannot lay such glyphs out in its fixed-point coordinates.
constexpr int kMaxFontHeight = 32767;
// cairo image surfaces are limited to 32767 pixels a side.
constexpr int kMaxBitmapSide = 32767;

const char kDefaultFace[] = "Arial";

void SetSource(cairo_t* cr, Rgb color) {
    cairo_set_source_rgb(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0);
}

// A content hash naming a picture, so that the PDF stores a picture drawn many times once.
std::string PictureId(const Bitmap& bitmap) {
    const uint64_t hash =
        ContentHash(bitmap.rgba.data(), bitmap.rgba.size(),
                    uint64_t(uint32_t(bitmap.width)) << 32 | uint32_t(bitmap.height));
    char text[40];
    std::snprintf(text, sizeof text, "vastrel-picture-%016llx",
                  static_cast<unsigned long long>(hash));
    return text;
}

// What cairo's record of a page is counted to hold for one drawing, and for each byte of a
// text (its glyph, cluster and character), measured roughly on cairo 1.16.
constexpr uint64_t kRecordBytes = 256;
constexpr uint64_t kTextByteBytes = 40;

// Pictures kept as cairo surfaces for drawing them again: at most this many bytes.
constexpr size_t kCachedPictureBytes = 32u << 20;

// The font the device draws with: the face (holding its own cairo reference) and its
// size for the selected height.
struct SelectedFont {
    FontSpec spec;
    cairo_font_face_t* face = nullptr;
    FontSize size;

    SelectedFont() = default;
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;
    ~SelectedFont() { reset(); }
    void reset() {
        if (face) cairo_font_face_destroy(face);
        face = nullptr;
    }
};

class CairoPrinterDevice final : public PrinterDevice {
public:
    CairoPrinterDevice(int dpiX, int dpiY, std::unique_ptr<PdfStreamSink> sink, Log& log,
                       uint64_t maxPageBytes)
        : dpiX_(dpiX), dpiY_(dpiY), sink_(std::move(sink)), log_(log), maxPageBytes_(maxPageBytes) {
        surface_ = cairo_pdf_surface_create_for_stream(&CairoPrinterDevice::writeToSink, this,
                                                       kPdfPageWidth, kPdfPageHeight);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, "Vastrel");
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Tessaro");
        fontOptions_ = cairo_font_options_create();
        // Glyph advances must be the font's own, not rounded to device pixels, so that text
        // has the same width at any resolution.
        cairo_font_options_set_hint_metrics(fontOptions_, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fontOptions_, CAIRO_HINT_STYLE_NONE);
        createContext();
        FontSpec defaultFont;
        defaultFont.height = CairoDefaultFontHeight(dpiX_);
        defaultFont.face = kDefaultFace;
        select(defaultFont);
    }

    ~CairoPrinterDevice() override {
        if (!finished_) {
            // Destroying an unfinished cairo surface writes its trailer: the sink must not
            // take it as a finished document.
            abandoned_ = true;
            sink_->abandon();
        }
        font_.reset();
        if (cr_) cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        dropPictures();
        cairo_font_options_destroy(fontOptions_);
    }

    CairoPrinterDevice(const CairoPrinterDevice&) = delete;
    CairoPrinterDevice& operator=(const CairoPrinterDevice&) = delete;

    int dpiX() const override { return dpiX_; }
    int dpiY() const override { return dpiY_; }

    void startPage() override {
        if (finished_) return;
        pageStarted_ = true;
    }

    void endPage() override {
        // An end of page without a started page does nothing, as on a Windows printer.
        if (finished_ || !pageStarted_) return;
        if (failed_) {
            // The document can no longer reach its device; that was said once when it failed.
            pageStarted_ = false;
            return;
        }
        cairo_show_page(cr_);
        checkContext("ending a page");
        pageStarted_ = false;
        picturesOnPage_.clear();
        pageBytes_ = 0;
        pageCut_ = false;
        ++pages_;
        if (!failed_ && !sink_->pageEnded()) failed_ = true;
    }

    int endDoc() override {
        if (finished_) return 0;
        if (pageStarted_) endPage();
        cairo_surface_finish(surface_);
        finished_ = true;
        cairo_status_t status = cairo_surface_status(surface_);
        if (status != CAIRO_STATUS_SUCCESS && !failed_) {
            log_.line(std::string("The printed document could not be completed: ") +
                      cairo_status_to_string(status));
            failed_ = true;
        }
        if (failed_) {
            sink_->abandon();
            return 0;
        }
        return sink_->commit(pages_) ? pages_ : 0;
    }

    void selectFont(const FontSpec& font) override { select(font); }
    int fontHeight() const override { return font_.spec.height; }

    void setTextColor(Rgb color) override { textColor_ = color; }
    // Every filled shape brings its own brush; the current brush is not drawn with.
    void selectBrush(Rgb) override {}
    int penWidth() const override { return 0; }

    void textOut(int x, int y, std::string_view windows1252Text) override {
        if (!drawable() || windows1252Text.empty() || !font_.face || font_.size.em <= 0) return;
        if (!admit(kRecordBytes + kTextByteBytes * windows1252Text.size())) return;
        const std::string utf8 = Windows1252ToUtf8(windows1252Text);
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        if (font_.spec.escapement % 3600 != 0)
            cairo_rotate(cr_, -(font_.spec.escapement % 3600) * kPi / 1800.0);
        cairo_set_font_face(cr_, font_.face);
        cairo_set_font_size(cr_, font_.size.em);
        cairo_set_font_options(cr_, fontOptions_);
        SetSource(cr_, textColor_);
        cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr_);
        cairo_glyph_t* glyphs = nullptr;
        int glyphCount = 0;
        cairo_text_cluster_t* clusters = nullptr;
        int clusterCount = 0;
        cairo_text_cluster_flags_t flags{};
        // The text starts at the cell's left edge with its baseline one ascent below the top.
        cairo_status_t status = cairo_scaled_font_text_to_glyphs(
            scaled, 0, font_.size.ascent, utf8.data(), static_cast<int>(utf8.size()), &glyphs,
            &glyphCount, &clusters, &clusterCount, &flags);
        if (status == CAIRO_STATUS_SUCCESS) {
            // With the clusters the PDF keeps the characters, so the text can be searched
            // and copied.
            cairo_show_text_glyphs(cr_, utf8.data(), static_cast<int>(utf8.size()), glyphs,
                                   glyphCount, clusters, clusterCount, flags);
        }
        cairo_glyph_free(glyphs);
        cairo_text_cluster_free(clusters);
        cairo_restore(cr_);
        checkContext("drawing text");
    }

    void fillRect(int left, int top, int right, int bottom, Rgb brush) override {
        if (!admit(kRecordBytes)) return;
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        if (left == right || top == bottom) return;
        // Device unit n covers n..n+1, so this is left..right-1 by top..bottom-1.
        cairo_rectangle(cr_, left, top, static_cast<double>(right) - left,
                        static_cast<double>(bottom) - top);
        SetSource(cr_, brush);
        cairo_fill(cr_);
        checkContext("filling a rectangle");
    }

    void drawLine(int x1, int y1, int x2, int y2, int width, Rgb color) override {
        if (!drawable() || (x1 == x2 && y1 == y2) || !admit(kRecordBytes)) return;
        const double dx = static_cast<double>(x2) - x1;
        const double dy = static_cast<double>(y2) - y1;
        const double length = std::hypot(dx, dy);
        cairo_save(cr_);
        SetSource(cr_, color);
        if (width <= 1) {
            // A one-unit line through the unit centres, from the start up to, not including,
            // the end point: both ends move back half a unit along the line.
            const double ux = dx / length * 0.5;
            const double uy = dy / length * 0.5;
            cairo_move_to(cr_, x1 + 0.5 - ux, y1 + 0.5 - uy);
            cairo_line_to(cr_, x2 + 0.5 - ux, y2 + 0.5 - uy);
            cairo_set_line_width(cr_, 1);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        } else {
            // A wide pen is centred on the line (an odd width on the unit centres) and has
            // round ends, as a wide Windows pen does.
            const double centre = width % 2 ? 0.5 : 0.0;
            cairo_move_to(cr_, x1 + centre, y1 + centre);
            cairo_line_to(cr_, x2 + centre, y2 + centre);
            cairo_set_line_width(cr_, width);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        }
        cairo_stroke(cr_);
        cairo_restore(cr_);
        checkContext("drawing a line");
    }

    void roundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight,
                   Rgb brush) override {
        if (!admit(kRecordBytes)) return;
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        if (left == right || top == bottom) return;
        // The figure covers left..right-1 by top..bottom-1; the one-unit pen runs through the
        // centres of its outermost units.
        const double x0 = left + 0.5;
        const double y0 = top + 0.5;
        const double x1 = right - 0.5;
        const double y1 = bottom - 0.5;
        const double rx = std::min(std::abs(static_cast<double>(ellipseWidth)) / 2, (x1 - x0) / 2);
        const double ry = std::min(std::abs(static_cast<double>(ellipseHeight)) / 2, (y1 - y0) / 2);
        cairo_save(cr_);
        cairo_new_path(cr_);
        if (rx <= 0 || ry <= 0) {
            cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
        } else {
            auto corner = [this, rx, ry](double cx, double cy, double from, double to) {
                cairo_save(cr_);
                cairo_translate(cr_, cx, cy);
                cairo_scale(cr_, rx, ry);
                cairo_arc(cr_, 0, 0, 1, from, to);
                cairo_restore(cr_);
            };
            corner(x1 - rx, y0 + ry, -kPi / 2, 0);
            corner(x1 - rx, y1 - ry, 0, kPi / 2);
            corner(x0 + rx, y1 - ry, kPi / 2, kPi);
            corner(x0 + rx, y0 + ry, kPi, 3 * kPi / 2);
            cairo_close_path(cr_);
        }
        SetSource(cr_, brush);
        cairo_fill_preserve(cr_);
        // The outline is the device's default pen: one unit, black.
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_set_line_width(cr_, 1);
        cairo_stroke(cr_);
        cairo_restore(cr_);
        checkContext("drawing a rounded rectangle");
    }

    void stretchBitmap(int x, int y, int width, int height, const Bitmap& bitmap) override {
        if (!drawable() || width == 0 || height == 0) return;
        if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > kMaxBitmapSide ||
            bitmap.height > kMaxBitmapSide ||
            bitmap.rgba.size() < static_cast<size_t>(bitmap.width) * bitmap.height * 4) {
            log_.line("Picture not printed: its size " + std::to_string(bitmap.width) + "x" +
                      std::to_string(bitmap.height) + " does not fit its data or the printer");
            return;
        }
        const std::string id = bitmap.id.empty() ? PictureId(bitmap) : bitmap.id;
        // A picture new to the page is kept with it in full; a second use only refers to it.
        const uint64_t pixels = picturesOnPage_.count(id) ? 0 : bitmap.rgba.size();
        if (!admit(kRecordBytes + pixels)) return;
        cairo_surface_t* image = pictureSurface(id, bitmap);
        if (!image) return;
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y, width, height);
        cairo_clip(cr_);
        cairo_translate(cr_, x, y);
        cairo_scale(cr_, static_cast<double>(width) / bitmap.width,
                    static_cast<double>(height) / bitmap.height);
        // Pixels are stretched without smoothing, as a Windows printer stretches them by
        // default: barcodes and logos keep sharp edges.
        auto setPicture = [this, image] {
            cairo_set_source_surface(cr_, image, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
        };
        if (picturesOnPage_.insert(id).second) {
            setPicture();
            cairo_paint(cr_);
        } else {
            // cairo 1.16 names a picture painted twice on one page twice in the page's
            // resources, which PDF checkers flag; a group of its own holds the second use
            // (the picture itself is still stored once).
            cairo_push_group(cr_);
            setPicture();
            cairo_paint(cr_);
            cairo_pop_group_to_source(cr_);
            cairo_paint(cr_);
        }
        cairo_restore(cr_);
        checkContext("drawing a picture");
    }

private:
    // The picture as a cairo surface. A picture drawn before (a logo on every page) reuses
    // its surface: no conversion, and cairo's record of the page refers to it instead of
    // taking a copy.
    cairo_surface_t* pictureSurface(const std::string& id, const Bitmap& bitmap) {
        if (const auto cached = pictures_.find(id); cached != pictures_.end())
            return cached->second;
        bool opaque = true;
        for (size_t i = 3; i < bitmap.rgba.size() && opaque; i += 4) opaque = bitmap.rgba[i] == 255;
        cairo_surface_t* image = cairo_image_surface_create(
            opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            log_.line(std::string("Picture not printed: ") +
                      cairo_status_to_string(cairo_surface_status(image)));
            cairo_surface_destroy(image);
            return nullptr;
        }
        cairo_surface_flush(image);
        unsigned char* pixels = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int row = 0; row < bitmap.height; ++row) {
            auto* out = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(row) * stride);
            const uint8_t* in = bitmap.rgba.data() + static_cast<size_t>(row) * bitmap.width * 4;
            for (int column = 0; column < bitmap.width; ++column, in += 4) {
                // cairo wants native-endian 0xAARRGGBB with colour premultiplied by alpha.
                const uint32_t a = in[3];
                if (a == 255) {
                    out[column] =
                        0xFF000000u | (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
                    continue;
                }
                auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
                out[column] = (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) |
                              premultiply(in[2]);
            }
        }
        cairo_surface_mark_dirty(image);
        auto* idCopy = static_cast<unsigned char*>(std::malloc(id.size()));
        if (idCopy) {
            std::memcpy(idCopy, id.data(), id.size());
            cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_UNIQUE_ID, idCopy, id.size(),
                                        std::free, idCopy);
        }
        const size_t bytes = static_cast<size_t>(stride) * bitmap.height;
        if (cachedBytes_ + bytes > kCachedPictureBytes) dropPictures();
        pictures_.emplace(id, image);
        cachedBytes_ += bytes;
        return image;
    }

    void dropPictures() {
        for (auto& [id, surface] : pictures_) cairo_surface_destroy(surface);
        pictures_.clear();
        cachedBytes_ = 0;
    }

    static cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int size) {
        auto* self = static_cast<CairoPrinterDevice*>(closure);
        if (self->abandoned_ || self->failed_) return CAIRO_STATUS_WRITE_ERROR;
        if (!self->sink_->write(data, size)) {
            self->failed_ = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    void createContext() {
        cr_ = cairo_create(surface_);
        // One user unit is one device unit at the printer's resolution.
        cairo_scale(cr_, 72.0 / dpiX_, 72.0 / dpiY_);
    }

    // Drawing happens only on a started page of a document that still goes somewhere.
    bool drawable() const { return pageStarted_ && !finished_ && !failed_; }

    // cairo keeps every drawing of a page until the page is shown. A drawing that would take
    // the page past maxPageBytes_ (as counted here: a fixed record per drawing, the glyphs of
    // a text, the pixels of a picture new to the page) is left out with the rest of the
    // page, said once, so that a server sending millions of commands for one page cannot
    // take all memory; the next page starts afresh.
    bool admit(uint64_t bytes) {
        if (!drawable() || pageCut_) return false;
        if (maxPageBytes_ == 0) return true;
        pageBytes_ += bytes;
        if (pageBytes_ <= maxPageBytes_) return true;
        pageCut_ = true;
        log_.line("Page " + std::to_string(pages_ + 1) +
                  " of the printed document holds more than " +
                  std::to_string(maxPageBytes_ >> 20) +
                  " MB (maxPageMB): the rest of the page is left out...");
        return false;
    }

    // cairo stops drawing on a context once an operation failed; a bad drawing must not
    // cost the rest of the page, so the context is made anew (what it drew stays drawn).
    void checkContext(const char* what) {
        cairo_status_t status = cairo_status(cr_);
        if (status == CAIRO_STATUS_SUCCESS) return;
        log_.line(std::string("Printer error while ") + what + ": " +
                  cairo_status_to_string(status));
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            failed_ = true;
            return;
        }
        cairo_destroy(cr_);
        createContext();
    }

    void select(const FontSpec& spec) {
        FontSpec chosen = spec;
        if (chosen.height > kMaxFontHeight || chosen.height < -kMaxFontHeight) {
            log_.line("Font height " + std::to_string(spec.height) + " is too large; " +
                      std::to_string(kMaxFontHeight) + " is used");
            chosen.height = std::clamp(chosen.height, -kMaxFontHeight, kMaxFontHeight);
        }
        const FontFace& face = fonts_.find(chosen.face, chosen.weight);
        font_.reset();
        // The description keeps the height as it was asked for.
        font_.spec = spec;
        font_.face = face.face ? cairo_font_face_reference(CairoFace(face)) : nullptr;
        // A zero height asks for the default size.
        font_.size =
            ScaleFont(face, chosen.height == 0 ? CairoDefaultFontHeight(dpiX_) : chosen.height);
    }

    const int dpiX_;
    const int dpiY_;
    std::unique_ptr<PdfStreamSink> sink_;
    Log& log_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    cairo_font_options_t* fontOptions_ = nullptr;
    FontCache fonts_;
    SelectedFont font_;
    Rgb textColor_{0, 0, 0};
    bool pageStarted_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool abandoned_ = false;
    int pages_ = 0;
    std::unordered_set<std::string> picturesOnPage_;
    std::unordered_map<std::string, cairo_surface_t*> pictures_;  // by PictureId
    size_t cachedBytes_ = 0;
    uint64_t maxPageBytes_ = 0;  // 0: no bound
    uint64_t pageBytes_ = 0;     // counted on the current page
    bool pageCut_ = false;       // the rest of the current page is left out
};

}  // namespace

int CairoDefaultFontHeight(int dpiX) { return 12 * (dpiX / 72); }

std::unique_ptr<PrinterDevice> NewCairoPrinterDevice(int dpiX, int dpiY,
                                                     std::unique_ptr<PdfStreamSink> sink, Log& log,
                                                     uint64_t maxPageBytes) {
    return std::make_unique<CairoPrinterDevice>(dpiX, dpiY, std::move(sink), log, maxPageBytes);
}

}  // namespace tessaro
