#pragma once
// Shared geometry of the drawing commands: command coordinates are decimal inches from the
// top left corner of the page. The printer multiplies them by its resolution (single
// precision, truncated toward zero when an integer reaches the device); the PDF page
// multiplies them by 72 points on a 612 by 792 point page whose origin is bottom left.

#include <climits>
#include <cmath>
#include <cstdint>

namespace tessaro {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr float kPdfPageWidth = 612.0f;
inline constexpr float kPdfPageHeight = 792.0f;
// PDF points in an inch of command coordinates.
inline constexpr float kPdfPointsPerInch = 72.0f;

// Truncates toward zero like a C cast, but a value out of range (a server that sends
// 1e30 inches) saturates instead of being undefined, and NaN becomes 0.
inline int TruncateToInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483520.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

// Single-precision product of an inch value and a resolution, as the device sees it.
inline float ToDevice(double inches, int dpi) {
    return static_cast<float>(inches) * static_cast<float>(dpi);
}

// The printer's drawn shapes sit this much lower than asked, as the printed forms always
// have: in inches, and in device units at the vertical resolution (the device's whole
// units, or its single-precision product where more is added before truncation).
inline constexpr float kPrinterShapeOffsetInches = 0.04f;
inline float PrinterShapeShift(int dpiY) { return ToDevice(kPrinterShapeOffsetInches, dpiY); }
inline int PrinterShapeOffset(int dpiY) { return TruncateToInt(PrinterShapeShift(dpiY)); }

// Single-precision PDF points of an inch value.
inline float ToPoints(double inches) { return static_cast<float>(inches) * kPdfPointsPerInch; }
// The PDF y (from the bottom) of a place given in inches from the top of the page.
inline float PdfY(double inchesFromTop) { return kPdfPageHeight - ToPoints(inchesFromTop); }
// The PDF y of the bottom of a box given by its top and height in points.
inline float PdfBottom(float topPoints, float heightPoints) {
    return kPdfPageHeight - topPoints - heightPoints;
}

// Colour component as a PDF colour value: byte times the single-precision value of 1/255.
inline float PdfComponent(uint8_t byte) { return static_cast<float>(byte) * (1.0f / 255.0f); }

}  // namespace tessaro
