/*
 * Binds the PDF renderer at run time: the constructor opens the library and looks up its one
 * factory function, and MakeDocument calls that with a font folder picked anew on each call.
 */
#include "app/render/PdfPlugin.h"

#include <system_error>

#include "app/load/Paths.h"
#include "app/load/SharedLibrary.h"
#include "platform/FileNames.h"
#include "platform/os/DynamicLibrary.h"

namespace zk {

namespace fs = std::filesystem;

bool PdfRendererBuilt() {
  return ZK_WITH_PDF != 0;
}

std::vector<fs::path> PdfFontDirs() {
  std::vector<fs::path> dirs{DataDir() / "fonts"};
#ifndef _WIN32
  dirs.emplace_back("/usr/share/fonts/truetype/dejavu");
#endif
  return dirs;
}

TPdfPlugin::TPdfPlugin(const fs::path& file) {
  FHandle = OpenLibrary(file, "PDF renderer", /*keepLoaded=*/true);
  // The lookup goes by name alone, so the cast holds only if the plug-in was built with the same
  // declaration of zkCreatePdfDocument.
  FCreate = reinterpret_cast<decltype(FCreate)>(
      LibrarySymbol(FHandle, file, "PDF renderer", "zkCreatePdfDocument"));
}

TPdfPlugin::~TPdfPlugin() {
  os::UnloadLibrary(FHandle);
}

std::unique_ptr<TPdfDocument> TPdfPlugin::MakeDocument(const TzkPageDef& page, std::FILE* out) const {
  const std::vector<fs::path> dirs = PdfFontDirs();
  fs::path chosen = dirs.front();
  for (const fs::path& dir : dirs) {
    std::error_code error;
    // Both files must be in one folder, as the renderer loads both from it; with the error_code
    // overload a missing folder counts as a miss and does not throw.
    if (fs::is_regular_file(dir / "DejaVuSans.ttf", error) &&
        fs::is_regular_file(dir / "DejaVuSans-Bold.ttf", error)) {
      chosen = dir;
      break;
    }
  }
  // The UTF-8 temporary lives until the call returns, so the factory must not keep the pointer.
  return std::unique_ptr<TPdfDocument>(FCreate(page, Utf8OfPath(chosen).c_str(), out));
}

}  // namespace zk
