#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zk {

// The output formats of a run: what `print --format` accepts and what the browser interface
// offers for download, from this one table.
struct TOutputFormat {
  std::string Name;       // --format NAME
  std::string Extension;  // of a file of this format (and of /report.EXT)
  std::string MimeType;   // as served over HTTP
  std::string Caption;    // for a person: "PDF", "Text"
};

// Every format this program writes, in the order they are offered (PDF only when built with
// its renderer).
const std::vector<TOutputFormat>& OutputFormats();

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

}  // namespace zk
