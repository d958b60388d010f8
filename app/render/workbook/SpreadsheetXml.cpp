/*
 * Builds the XML parts of a workbook as strings. A worksheet is SheetHead, then the rows a
 * TRowWriter appends to the caller's buffer, then SheetTail; the other functions each return one
 * whole part. TRowWriter is the only code here that keeps state between calls: StartRow sets the
 * row number that the cells after it carry, and EndRow closes the row. The parts refer to one
 * another by number, so the sheet count and the order of the sheets must be the same in the
 * content types, the workbook and its relationships. Text placed in element content is escaped by
 * AppendText, a sheet name in an attribute by Attribute.
 */
#include "app/render/workbook/SpreadsheetXml.h"

#include "platform/Utf8.h"

#include <charconv>
#include <cmath>

namespace zk::xlsx {

namespace {

// The XML declaration must be the first thing in a part, so the functions that return a whole part
// begin with this.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace bound to the r: prefix, and as the stem of relationship types, to
// which "/worksheet", "/styles" and the like are added.
const char* const kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

template <typename T>
void AppendNumber(std::string& out, T value) {
  // Large enough for what is written here: a 64-bit integer takes at most 20 characters and the
  // shortest form of a double at most 24, so the result's error code is not looked at.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// `text` as an attribute's value (between double quotes).
std::string Attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// AppendText for callers that join strings in one expression and have no buffer to append to.
std::string Text(std::string_view text) {
  std::string out;
  AppendText(out, text);
  return out;
}

// The sheet's name as a formula writes it: quoted, its quotes doubled.
std::string SheetReference(const std::string& name) {
  // The sheet named It's becomes 'It''s'. The result is formula text and not yet XML, so
  // WorkbookXml still passes it through Text.
  std::string out = "'";
  for (const char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The bottom right corner of the sheet's range: 3 columns and 10 rows give "C10". With no columns
// it falls back to column A, since 0 - 1 would wrap around in a size_t.
std::string LastCell(const TSheetSetup& sheet) {
  return ColumnName(sheet.Columns == 0 ? 0 : sheet.Columns - 1) + std::to_string(sheet.Rows);
}

// The width the file states for `chars` characters of the default font (7 pixels a digit and
// 5 of padding), as spreadsheet programs store it.
double StoredWidth(double chars) {
  // For 10 characters: floor(70.5) + 5 is 75 pixels; 75 / 7 * 256 is 2742.86, cut to 2742, and
  // 2742 / 256 gives 10.7109375. Both steps round so that the width is a whole number of pixels
  // stated in 256ths of a character.
  const double pixels = std::floor(chars * 7 + 0.5) + 5;
  return std::floor(pixels / 7 * 256) / 256;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Writes one byte as _xHHHH_: a carriage return (0x0D) gives "_x000D_" and an underscore (0x5F)
// "_x005F_". The first two digits are fixed at 00, which covers every value an unsigned char has.
void AppendEscape(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += "_x00";
  out += digits[c >> 4];
  out += digits[c & 15];
  out += '_';
}

// Always UTC, as the closing Z states, so the machine's time zone does not change the file. The
// two platform calls do the same thing but take their arguments in opposite order.
std::string UtcStamp(std::time_t moment) {
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &moment);
#else
  gmtime_r(&moment, &parts);
#endif
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

}  // namespace

TCellStyle Bold(TCellStyle plain) {
  switch (plain) {
    case TCellStyle::Integer: return TCellStyle::BoldInteger;
    case TCellStyle::Date: return TCellStyle::BoldDate;
    case TCellStyle::Amount: return TCellStyle::BoldAmount;
    // Plain ends here, and so does any style without a case of its own: DateTime, for one, would
    // lose its number format and become bold text.
    default: return TCellStyle::BoldText;
  }
}

std::string ColumnName(size_t column) {
  std::string name;
  // Letters are digits of base 26 without a zero, hence the n - 1 in both places. Column 701: n is
  // 702, 701 % 26 is 25 (Z), n becomes 26, 25 % 26 is again Z, n becomes 0, giving "ZZ"; column
  // 702 is "AAA".
  for (size_t n = column + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// Copies unchanged stretches in one go and breaks off only where a character needs replacing. At
// each replacement the stretch before it is flushed and `plain` moves past the character; the
// append after the loop writes what remains, which is the whole text when nothing was replaced.
void AppendText(std::string& out, std::string_view text) {
  size_t plain = 0;  // text[plain, i) goes out as it is
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* entity = nullptr;
    bool escape = false;
    if (c == '&') {
      entity = "&amp;";
    } else if (c == '<') {
      entity = "&lt;";
    } else if (c == '>') {
      entity = "&gt;";
    } else if (c < 0x20) {
      // Carriage return is escaped although XML allows it, because an XML parser turns a bare one
      // into a line feed on reading.
      escape = c != '\t' && c != '\n';
    } else if (c >= 0x80) {
      // A well-formed sequence goes out as it is, but for U+FFFE and U+FFFF (EF BF BE/BF).
      const size_t length = Utf8SequenceLength(text.substr(i));
      // The length is tested first, so the two bytes after this one are read only within a
      // three-byte sequence. The mask drops the lowest bit, so BE and BF both match.
      const bool noncharacter = length == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
      if (length != 0 && !noncharacter) {
        // The loop's own ++i takes the last step. `plain` stays where it is, so the sequence goes
        // out with the stretch around it.
        i += length - 1;
        continue;
      }
      out.append(text.data() + plain, i - plain);
      out += "\xEF\xBF\xBD";  // U+FFFD
      // A byte that starts no valid sequence is replaced alone and reading resumes at the next
      // byte, so two stray bytes give two U+FFFD; a noncharacter's three bytes give one.
      i += (length == 0 ? 1 : length) - 1;
      plain = i + 1;
      continue;
    } else if (c == '_') {
      // Only an underscore that begins a full seven-character escape is changed: the literal text
      // "_x0041_" goes out as "_x005F_x0041_" and reads back as typed, while "a_b" and "_x41_"
      // stay as they are. The first test keeps text[i + 6] inside the text.
      escape = i + 6 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
               IsHex(text[i + 2]) && IsHex(text[i + 3]) && IsHex(text[i + 4]) &&
               IsHex(text[i + 5]) && text[i + 6] == '_';
    }
    if (entity == nullptr && !escape) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (entity != nullptr) {
      out += entity;
    } else {
      AppendEscape(out, c);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

TRowWriter::TRowWriter(size_t columns) {
  // The column letters are worked out once here, since each cell of each row needs them.
  FNames.reserve(columns);
  for (size_t c = 0; c < columns; ++c) FNames.push_back(ColumnName(c));
}

// Must come before the row's cells: it keeps the number as text in FRow, and Open adds that to the
// column's letters to form the cell's reference.
void TRowWriter::StartRow(std::string& out, uint32_t row) {
  FRow.clear();
  AppendNumber(FRow, row);
  out += "<row r=\"";
  out += FRow;
  out += "\">";
}

// Starts a cell and stops where its value goes. An Amount in the second column of row 7 begins <c
// r="B7" s="4"><v>. For text the <t tag is left unclosed, so that Text can still add an attribute
// to it. `column` must be below the count given to the constructor, as it is not checked.
void TRowWriter::Open(std::string& out, size_t column, TCellStyle style, bool text) {
  out += "<c r=\"";
  out += FNames[column];
  out += FRow;
  // A cell without s has style 0, which is Plain, so leaving it out saves bytes in the commonest
  // markup of a large sheet.
  if (style != TCellStyle::Plain) {
    out += "\" s=\"";
    AppendNumber(out, static_cast<int>(style));
  }
  out += text ? "\" t=\"inlineStr\"><is><t" : "\"><v>";
}

void TRowWriter::Text(std::string& out, size_t column, std::string_view text, TCellStyle style) {
  Open(out, column, style, true);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Blanks at either end are the text's own: without the mark a program may drop them.
  if (!text.empty() && (blank(text.front()) || blank(text.back()))) {
    out += " xml:space=\"preserve\"";
  }
  out += '>';
  // A UTF-8 character takes at least one byte, so a text within the limit in bytes is within it in
  // characters too, and the count is made only for the few longer ones. The cut comes before
  // escaping, so it cannot split an entity or an _xHHHH_ escape.
  if (text.size() > kMaxCellCharacters && Utf8Length(text) > kMaxCellCharacters) {
    AppendText(out, Utf8Head(text, kMaxCellCharacters - 1));
    out += "\xE2\x80\xA6";  // "…": the text goes on beyond what the cell holds
  } else {
    AppendText(out, text);
  }
  out += "</t></is></c>";
}

void TRowWriter::Integer(std::string& out, size_t column, int64_t value, TCellStyle style) {
  Open(out, column, style, false);
  AppendNumber(out, value);
  out += "</v></c>";
}

// Works on whole numbers throughout, so no binary rounding enters. 84868 gives 848 and 68,
// "848.68"; 5 gives 0 and 5, "0.05"; -50 gives "-0.5", the second decimal being dropped when it is
// zero.
void TRowWriter::Cents(std::string& out, size_t column, int64_t cents, TCellStyle style) {
  Open(out, column, style, false);
  // Negating the smallest int64_t would overflow; adding 1 first, negating, then adding the 1 back
  // in unsigned arithmetic gives its magnitude of 2^63.
  uint64_t magnitude =
      cents < 0 ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  // The sign is written apart from the digits, since for amounts under one unit the whole part is
  // 0 and could not carry it.
  if (cents < 0) out += '-';
  AppendNumber(out, magnitude / 100);
  const auto fraction = static_cast<unsigned>(magnitude % 100);
  if (fraction != 0) {
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
  }
  out += "</v></c>";
}

// Writes the shortest decimal that reads back as the same double, so 0.1 is "0.1" and no precision
// is lost.
void TRowWriter::Number(std::string& out, size_t column, double value, TCellStyle style) {
  Open(out, column, style, false);
  AppendNumber(out, value == 0 ? 0.0 : value);  // never "-0"
  out += "</v></c>";
}

void TRowWriter::EndRow(std::string& out) { out += "</row>"; }

// The format fixes the order of a worksheet's child elements, here and in SheetTail, so a new one
// must go in at its proper place. The range stated in <dimension> comes from Columns and Rows, so
// both must be final when this is called, even though the text stands before the rows.
std::string SheetHead(const TSheetSetup& sheet) {
  std::string out = kHead;
  out += std::string("<worksheet xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelationships + "\">";
  out += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
  out += "<dimension ref=\"A1:" + LastCell(sheet) + "\"/>";
  out += "<sheetViews><sheetView";
  if (sheet.Selected) out += " tabSelected=\"1\"";
  // Freezes the first row: the split lies below one row, and the pane that scrolls starts at A2.
  out += " workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
         "state=\"frozen\"/><selection pane=\"bottomLeft\"/></sheetView></sheetViews>";
  out += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  // <cols> may not be empty, so it is left out when no widths are given. Columns count from 1
  // here, and each gets an entry of its own.
  if (!sheet.Widths.empty()) {
    out += "<cols>";
    for (size_t c = 0; c < sheet.Widths.size(); ++c) {
      const std::string n = std::to_string(c + 1);
      out += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"";
      AppendNumber(out, StoredWidth(sheet.Widths[c]));
      out += "\" customWidth=\"1\"/>";
    }
    out += "</cols>";
  }
  out += "<sheetData>";
  return out;
}

std::string SheetTail(const TSheetSetup& sheet) {
  std::string out = "</sheetData>";
  if (sheet.AutoFilter) out += "<autoFilter ref=\"A1:" + LastCell(sheet) + "\"/>";
  out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/>";
  // A fitToHeight of 0 sets no limit on pages downwards; with the fitToPage mark in SheetHead, the
  // print is scaled to one page across and runs to as many pages as the rows need.
  out += "<pageSetup paperSize=\"" + std::to_string(sheet.Paper) + "\" fitToHeight=\"0\" " +
         "orientation=\"" + (sheet.Landscape ? "landscape" : "portrait") + "\"/>";
  if (!sheet.Header.empty() || !sheet.Footer.empty()) {
    out += "<headerFooter>";
    if (!sheet.Header.empty()) {
      out += "<oddHeader>";
      AppendText(out, sheet.Header);
      out += "</oddHeader>";
    }
    if (!sheet.Footer.empty()) {
      out += "<oddFooter>";
      AppendText(out, sheet.Footer);
      out += "</oddFooter>";
    }
    out += "</headerFooter>";
  }
  if (sheet.TextOfDigitsIsMeant) {
    // The range is the format's whole grid, so the mark holds whatever the sheet's size.
    out += "<ignoredErrors><ignoredError sqref=\"A1:XFD1048576\" numberStoredAsText=\"1\"/>"
           "</ignoredErrors>";
  }
  out += "</worksheet>";
  return out;
}

std::string ContentTypesXml(size_t sheets) {
  std::string out = kHead;
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
         "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/"
         "vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // One entry per worksheet, numbered from 1; the part names must match the targets in
  // WorkbookRelsXml and the names under which the sheets are stored.
  for (size_t i = 1; i <= sheets; ++i) {
    out += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
           ".xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  out += "</Types>";
  return out;
}

// The package's entry point: a reader finds the workbook and the two property parts from here. The
// rId numbers count only within this part and have nothing to do with those in WorkbookRelsXml.
std::string PackageRelsXml() {
  return std::string(kHead) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + kRelationships +
         "/officeDocument\" Target=\"xl/workbook.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
         "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"" + kRelationships +
         "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
}

std::string CorePropertiesXml(const TBookProperties& p) {
  const std::string stamp = UtcStamp(p.Created);
  return std::string(kHead) +
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
         "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<dc:title>" + Text(p.Title) + "</dc:title>"
         "<dc:subject>" + Text(p.Subject) + "</dc:subject>"
         "<dc:creator>" + Text(p.Creator) + "</dc:creator>"
         "<dc:description>" + Text(p.Description) + "</dc:description>"
         "<cp:lastModifiedBy>" + Text(p.Creator) + "</cp:lastModifiedBy>"
         "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:created>"
         "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:modified>"
         "</cp:coreProperties>";
}

// Both counts and the titles come from the same vector, so they agree; the titles follow the
// workbook's sheet order.
std::string AppPropertiesXml(const TBookProperties& p, const std::vector<TSheetSetup>& sheets) {
  std::string out = kHead;
  out += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "extended-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/"
         "2006/docPropsVTypes\">";
  out += "<Application>" + Text(p.Application) + "</Application>";
  out += "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>"
         "Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
         std::to_string(sheets.size()) + "</vt:i4></vt:variant></vt:vector></HeadingPairs>";
  out += "<TitlesOfParts><vt:vector size=\"" + std::to_string(sheets.size()) +
         "\" baseType=\"lpstr\">";
  for (const TSheetSetup& s : sheets) out += "<vt:lpstr>" + Text(s.Name) + "</vt:lpstr>";
  out += "</vt:vector></TitlesOfParts></Properties>";
  return out;
}

// The sheet at index i gets sheetId and relationship id i + 1, the number WorkbookRelsXml gives
// it, while localSheetId in the defined names is the index itself, from 0.
std::string WorkbookXml(const std::vector<TSheetSetup>& sheets) {
  std::string out = kHead;
  out += std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelationships + "\">";
  out += "<bookViews><workbookView/></bookViews><sheets>";
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    out += "<sheet name=\"" + Attribute(sheets[i].Name) + "\" sheetId=\"" + n + "\" r:id=\"rId" +
           n + "\"/>";
  }
  out += "</sheets>";
  std::string names;
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i].AutoFilter) continue;
    // Two escapings in this order: first the formula's quotes, then XML's markup characters.
    const std::string sheet = Text(SheetReference(sheets[i].Name));
    const std::string id = std::to_string(i);
    // The hidden name that goes with the sheet's autoFilter element; it must cover the same range,
    // so 3 columns and 10 rows give $A$1:$C$10.
    names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + id +
             "\" hidden=\"1\">" + sheet + "!$A$1:$" + ColumnName(sheets[i].Columns - 1) + "$" +
             std::to_string(sheets[i].Rows) + "</definedName>";
    // Makes row 1 repeat at the top of each printed page.
    names += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"" + id + "\">" + sheet +
             "!$1:$1</definedName>";
  }
  if (!names.empty()) out += "<definedNames>" + names + "</definedNames>";
  out += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
  return out;
}

std::string WorkbookRelsXml(size_t sheets) {
  std::string out = kHead;
  out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 1; i <= sheets; ++i) {
    out += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" + kRelationships +
           "/worksheet\" Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
  }
  // The styles take the first id after the sheets, so they never clash with one: two sheets use
  // rId1 and rId2, the styles rId3.
  out += "<Relationship Id=\"rId" + std::to_string(sheets + 1) + "\" Type=\"" + kRelationships +
         "/styles\" Target=\"styles.xml\"/></Relationships>";
  return out;
}

// For the pieces of plain text in a header, not for a finished one, whose "&L" or "&P" would turn
// into literal text. "R&D" becomes "R&&D" here, and SheetTail then escapes both signs for XML.
std::string HeaderText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out.push_back(c);
    if (c == '&') out.push_back('&');
  }
  return out;
}

// Keeps day, month and year letters and the four separators and drops the rest, so the quotes in
// "dd'/'MM'/'yyyy" vanish and "dd/mm/yyyy" is left. What is kept needs no escaping in XML. A
// pattern with nothing to keep gives the default.
std::string DateFormatCode(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    if (c == 'M') {
      out.push_back('m');
    } else if (c == 'd' || c == 'y' || c == '/' || c == '.' || c == '-' || c == ' ') {
      out.push_back(c);
    }
  }
  return out.empty() ? "dd/mm/yyyy" : out;
}

// A cell's s number is a position in <cellXfs>, so a new style needs a TCellStyle value, an <xf>
// at the same position and a higher count. Custom number formats start at 164, the ids below being
// the format's own; the date code is used twice, alone and with the time. The first two fills are
// reserved by spreadsheet programs and must stay, though each style uses only fill 0.
std::string StylesXml(const std::string& dateFormat) {
  std::string date;
  AppendText(date, dateFormat);
  // The order of <xf> below is TCellStyle's.
  return std::string(kHead) + "<styleSheet xmlns=\"" + kMain + "\">" +
         "<numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"0\"/>"
         "<numFmt numFmtId=\"165\" formatCode=\"" + date + "\"/>"
         "<numFmt numFmtId=\"166\" formatCode=\"#,##0.00\"/>"
         "<numFmt numFmtId=\"167\" formatCode=\"" + date + " hh:mm:ss\"/></numFmts>"
         "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/>"
         "</font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
         "</fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
         "<border><left/><right/><top/><bottom style=\"thin\"><color auto=\"1\"/></bottom>"
         "<diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "</cellStyleXfs>"
         "<cellXfs count=\"11\">"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
         "applyBorder=\"1\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
         "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\" applyFont=\"1\"/>"
         "<xf numFmtId=\"166\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\" applyFont=\"1\"/>"
         "<xf numFmtId=\"167\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"165\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\" applyFont=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
         "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"right\"/></xf>"
         "</cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
         "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
}

}  // namespace zk::xlsx
