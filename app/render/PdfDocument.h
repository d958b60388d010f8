#pragma once

// What zkhost knows of the PDF renderer, which lives in a plug-in of its own (zkpdf.so):
// a report observer that writes the document once the report has finished, and the plug-in's
// one entry point that makes it.

#include <cstdio>
#include <string>

#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"

namespace zk {

class TPdfDocument : public TzkReportObserver {
 public:
  // REQUIRES Finished. Draws every page and writes the document to `out` (a report without
  // pages gives one blank page). `title` and `created` go into the document's metadata.
  // Raises Exception when cairo or pango fail (no font, a write error).
  virtual void WriteTo(std::FILE* out, const std::string& title, TDateTime created) = 0;
};

}  // namespace zk

// The plug-in's entry point: a new renderer for pages of `page`, owned by the caller (which
// deletes it before it unloads the plug-in). Raises what the renderer's constructor raises.
extern "C" zk::TPdfDocument* zkCreatePdfDocument(const zk::TzkPageDef& page);
