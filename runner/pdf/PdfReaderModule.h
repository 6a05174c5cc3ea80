#pragma once
// What the PDF reader module and the program that loads it agree on: two C functions.
//
//   int VastrelPdfReaderVersion(void);
//       kPdfReaderInterfaceVersion; a module that answers otherwise is not used.
//   int VastrelReadPdf(const char* path, int* locked, int* printable, int* pages);
//       1 when the file loads as a PDF document (the three facts are then set), 0 when not.

namespace tessaro {

inline constexpr int kPdfReaderInterfaceVersion = 1;
inline constexpr char kPdfReaderVersionSymbol[] = "VastrelPdfReaderVersion";
inline constexpr char kPdfReaderReadSymbol[] = "VastrelReadPdf";

}  // namespace tessaro
