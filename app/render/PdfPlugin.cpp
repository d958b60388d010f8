#include "app/render/PdfPlugin.h"

#include "app/load/SharedLibrary.h"
#include "platform/os/DynamicLibrary.h"

namespace zk {

bool PdfRendererBuilt() {
  return ZK_WITH_PDF != 0;
}

TPdfPlugin::TPdfPlugin(const std::filesystem::path& file) {
  // Never unloaded: the drawing libraries it brings (glib, fontconfig) keep state and
  // handlers of their own that must not outlive their code.
  FHandle = OpenLibrary(file, "PDF renderer", /*keepLoaded=*/true);
  FCreate = reinterpret_cast<decltype(FCreate)>(
      LibrarySymbol(FHandle, file, "PDF renderer", "zkCreatePdfDocument"));
}

TPdfPlugin::~TPdfPlugin() {
  os::UnloadLibrary(FHandle);
}

std::unique_ptr<TPdfDocument> TPdfPlugin::MakeDocument(const TzkPageDef& page) const {
  return std::unique_ptr<TPdfDocument>(FCreate(page));
}

}  // namespace zk
