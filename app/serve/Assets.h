#pragma once

// The files of the browser interface's page (app/serve/web), built into the program: nothing
// of the page is read from disk or fetched from elsewhere when it is served. The source that
// holds them is generated at build time (cmake/EmbedFiles.cmake).

#include <string_view>

namespace zk {

struct TAsset {
  std::string_view Path;      // "/app.js": the file's name under web/, from the root
  std::string_view MimeType;  // "text/javascript; charset=utf-8"
  std::string_view Bytes;
};

// The file served at exactly `path`, or null. Lives as long as the program.
const TAsset* FindAsset(std::string_view path);

}  // namespace zk
