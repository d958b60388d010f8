#pragma once

// Loads the PDF plug-in (zkpdf.so, zkpdf.dll) for a run with --format pdf and makes its
// renderer. The documents it made must be gone before this object is; the plug-in's code
// itself stays loaded until the process ends.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/render/PdfDocument.h"

namespace zk {

// True when the program was built with its PDF renderer (build option ZK_WITH_PDF).
bool PdfRendererBuilt();

// The folders the PDF's fonts (DejaVu Sans, regular and bold) are looked for in, first
// first: the install's own (<prefix>/share/zkreport/fonts, where the Windows build ships
// them), then, on systems that have one, the system's folder of the DejaVu fonts.
std::vector<std::filesystem::path> PdfFontDirs();

class TPdfPlugin {
 public:
  // Raises Exception naming the file when it cannot be loaded or lacks its entry point.
  explicit TPdfPlugin(const std::filesystem::path& file);
  ~TPdfPlugin();
  TPdfPlugin(const TPdfPlugin&) = delete;
  TPdfPlugin& operator=(const TPdfPlugin&) = delete;

  // A renderer writing to `out` (see zkCreatePdfDocument) and reading its fonts from the
  // first of PdfFontDirs() that holds them (the first of all when none does, so that the
  // error names where they were looked for).
  std::unique_ptr<TPdfDocument> MakeDocument(const TzkPageDef& page, std::FILE* out) const;

 private:
  void* FHandle = nullptr;
  decltype(&zkCreatePdfDocument) FCreate = nullptr;
};

}  // namespace zk
