#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zk {

// The in-memory form of a report definition: page geometry, parameters, labels and the layout
// of each numbered section. The host program loads it from JSON (app/); tests build small ones
// in code. Positions are in character cells: a line of a section, a column of the page.
enum class TzkAlign { Left, Right, Center };

enum class TzkItemKind {
  Text,        // Text as it stands
  Param,       // the current value text of report parameter Name
  Field,       // the text of field Name of the main dataset's current row (empty when the
               // dataset is closed or has no such field)
  Label,       // Text, shown only while label Name is Active
  PageNumber,  // the number of the page being printed
  PageCount,   // the number of pages of the whole report (known when rendering ends)
  Date,        // the date of the run, locale short format
  Time,        // the time of the run
};

struct TzkItemDef {
  TzkItemKind Kind = TzkItemKind::Text;
  std::string Name;   // parameter, field or label name
  std::string Text;   // literal text, or a label's text; for Param/Field a prefix (caption)
  int Line = 0;       // line within the section, from 0
  int Column = 0;     // first column, from 0
  int Width = 0;      // cells; 0: as long as the text
  TzkAlign Align = TzkAlign::Left;
  bool Bold = false;
};

struct TzkSectionDef {
  int Number = 0;
  int Lines = 1;  // height in lines
  std::vector<TzkItemDef> Items;
};

struct TzkParamDef {
  std::string Name;
  std::string Caption;
  std::string Default;
  std::vector<std::pair<std::string, std::string>> Choices;  // value, caption
};

struct TzkLabelDef {
  std::string Name;
  bool Active = false;  // initial state
};

struct TzkPageDef {
  int Lines = 66;    // lines per page, text rendering
  int Columns = 132; // characters per line
  std::string Paper = "A4";
  bool Landscape = true;
  double MarginMm = 10.0;
  double FontSizePt = 7.0;
};

struct ZK_API TzkReportDefinition {
  std::string Name;
  TzkPageDef Page;
  std::vector<TzkParamDef> Params;
  std::vector<TzkLabelDef> Labels;
  std::map<int, TzkSectionDef> Sections;  // by number
  std::map<std::string, std::string> Queries;  // named SQL texts (the bills query per direction)
  std::map<std::string, std::string> Texts;    // named captions (titles by direction, ...)
};

}  // namespace zk
