#include "app/PdfPlugin.h"

#include <dlfcn.h>

#include <string>

#include "platform/Exception.h"

namespace zk {

namespace {
std::string LoaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}
}  // namespace

TPdfPlugin::TPdfPlugin(const std::filesystem::path& file) {
  // A path without a slash would make dlopen search the library path; keep it a path.
  std::string path = file.string();
  if (path.find('/') == std::string::npos) path = "./" + path;
  // Never unloaded: the drawing libraries it brings (glib, fontconfig) keep state and
  // handlers of their own that must not outlive their code.
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (FHandle == nullptr) {
    throw Exception("cannot load the PDF renderer " + file.string() + ": " + LoaderError());
  }
  dlerror();
  FCreate = reinterpret_cast<decltype(FCreate)>(dlsym(FHandle, "zkCreatePdfDocument"));
  if (FCreate == nullptr) {
    const std::string error = LoaderError();
    dlclose(FHandle);
    throw Exception("the PDF renderer " + file.string() +
                    " has no entry point 'zkCreatePdfDocument': " + error);
  }
}

TPdfPlugin::~TPdfPlugin() {
  dlclose(FHandle);
}

std::unique_ptr<TPdfDocument> TPdfPlugin::MakeDocument(const TzkPageDef& page) const {
  return std::unique_ptr<TPdfDocument>(FCreate(page));
}

}  // namespace zk
