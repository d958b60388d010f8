#pragma once

// What zkhost knows of the PDF renderer, which lives in a plug-in of its own (zkpdf.so,
// zkpdf.dll): a report observer that writes the document once the report has finished, and
// the plug-in's one entry point that makes it.

#include <cstdio>
#include <string>

#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"

namespace zk {

// The document information of a PDF: each text that is not empty is written.
struct TPdfInfo {
  std::string Title;
  std::string Subject;   // the run's parameters
  std::string Keywords;
  std::string Creator;   // the program and the module's version
  TDateTime Created;
};

class TPdfDocument : public TzkReportObserver {
 public:
  // REQUIRES Finished. Ends the document on `out`, the stream it was made for, which the
  // pages were written to as they were laid out (a report without pages gives one blank
  // page), with `info` as its document information. The pages do not depend on `info`.
  // Raises Exception when a write fails (also one of the pages written before).
  virtual void WriteTo(std::FILE* out, const TPdfInfo& info) = 0;
};

}  // namespace zk

// The plug-in's entry point: a new renderer for pages of `page` that reads its fonts from the
// folder `fontDir` (UTF-8) and writes the document to `out` (borrowed: it must stay open until
// WriteTo returns), owned by the caller (which deletes it before it unloads the plug-in).
// Raises what the renderer's constructor raises (a font that cannot be read).
extern "C" zk::TPdfDocument* zkCreatePdfDocument(const zk::TzkPageDef& page, const char* fontDir,
                                                 std::FILE* out);
