#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

class TFormatRenderer;
struct TRendererSetup;

// The output formats of a run: what `print --format` accepts and what the browser interface
// offers for download, from this one table. Each row carries what the rest of the program
// needs to know of its format, so that no caller asks a format's name what it is.
struct TOutputFormat {
  std::string Name;       // --format NAME
  std::string Extension;  // of a file of this format (and of /report.EXT)
  std::string MimeType;   // as served over HTTP
  std::string Caption;    // for a person: "PDF", "Text"
  // What a person calls a document of a binary format ("PDF", "workbook"), which is not for a
  // terminal; empty for a format of text.
  std::string BinaryNoun{};
  bool NeedsPdf = false;       // its renderer is the PDF plug-in (TPdfPlugin)
  bool HasPlainForm = false;   // --csv-plain gives its form for programs
  // Its renderer keeps the pages until the run has finished, so they are laid out on a
  // thread of their own (TRenderThread); the others write as the run goes.
  bool KeepsPages = false;
  // The browser interface offers it for download (the ageing's CSV is for the command line).
  bool Downloaded = true;
  // Its document is the ageing of the open balance (Ageing.h), not the report's lines: the run
  // must be of the analytical model.
  bool IsAgeing = false;
  // --ageing adds the ageing's sheet "Vencimentos" to its document (the workbook).
  bool TakesAgeingSheet = false;
  // --ageing adds the ageing's summary pages after the report's (the PDF).
  bool TakesAgeingPage = false;
  // The Content-Security-Policy a document of this format is served with; empty: none.
  std::string DocumentPolicy{};
  // Makes the renderer of this format. Raises what the renderer's constructor raises.
  std::unique_ptr<TFormatRenderer> (*MakeRenderer)(const TRendererSetup& setup) = nullptr;

  bool Binary() const { return !BinaryNoun.empty(); }
};

// Every format this program writes, in the order they are offered (PDF only when built with
// its renderer).
const std::vector<TOutputFormat>& OutputFormats();

// The format of a run that names none: text.
const TOutputFormat& DefaultFormat();

// The names of every format of the system, also those this program was built without (so
// that asking for one is answered with FormatLeftOut).
std::vector<std::string> KnownFormatNames();

// Why this program writes no format of the name or extension `name` although the system
// has it: "this zkhost was built without its PDF renderer (build option ZK_WITH_PDF=OFF)" for
// "pdf" in a build without it; empty for a format it writes or does not know.
std::string FormatLeftOut(std::string_view name);

// The format named `name`, or null.
const TOutputFormat* FindFormat(std::string_view name);
// The format whose extension is `extension`, or null.
const TOutputFormat* FindFormatByExtension(std::string_view extension);

// The names as a person reads a list of them: "text, pdf, trace or html".
std::string FormatNameList();

// The word of `--format` a command line gives for `format`: empty for the default format
// (which the command line need not name), its name otherwise.
std::string FormatOptionWord(const TOutputFormat& format);

}  // namespace zk
