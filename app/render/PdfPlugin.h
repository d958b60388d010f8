#pragma once

// Loads the PDF plug-in (zkpdf.so) for a run with --format pdf and makes its renderer. The
// documents it made must be gone before this object is; the plug-in's code itself stays
// loaded until the process ends.

#include <filesystem>
#include <memory>

#include "app/render/PdfDocument.h"

namespace zk {

// True when the program was built with its PDF renderer (build option ZK_WITH_PDF; off on
// Windows, where the drawing libraries it needs are not built).
bool PdfRendererBuilt();

class TPdfPlugin {
 public:
  // Raises Exception naming the file when it cannot be loaded or lacks its entry point.
  explicit TPdfPlugin(const std::filesystem::path& file);
  ~TPdfPlugin();
  TPdfPlugin(const TPdfPlugin&) = delete;
  TPdfPlugin& operator=(const TPdfPlugin&) = delete;

  std::unique_ptr<TPdfDocument> MakeDocument(const TzkPageDef& page) const;

 private:
  void* FHandle = nullptr;
  decltype(&zkCreatePdfDocument) FCreate = nullptr;
};

}  // namespace zk
