/*
 * Reads a TrueType font into memory and writes smaller fonts from it that hold only the outlines a
 * document uses. The constructor checks the table directory and the glyph offsets once, and later
 * code relies on those checks when it slices the file's bytes. ReadCmap builds the maps from
 * characters to glyphs and back, and needs the glyph count read before it. Subset keeps each
 * glyph's number, so text already written with those numbers stays valid. Damage that is found
 * raises an Exception naming the font.
 */
#include "app/render/PdfFont.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/Exception.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

constexpr uint32_t Tag(const char* t) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// Big-endian reads that fail (raise) past the end of their view, so that a damaged file is
// an error and never a read outside it.
class TReader {
 public:
  TReader(std::string_view data, const std::string& file) : FData(data), FFile(file) {}
  uint8_t U8(size_t at) const { return uint8_t(At(at, 1)[0]); }
  uint16_t U16(size_t at) const {
    const char* p = At(at, 2);
    return uint16_t(uint8_t(p[0]) << 8 | uint8_t(p[1]));
  }
  int16_t S16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(size_t at) const {
    const char* p = At(at, 4);
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 |
           uint32_t(uint8_t(p[2])) << 8 | uint32_t(uint8_t(p[3]));
  }
  std::string_view Sub(size_t at, size_t length) const { return {At(at, length), length}; }
  size_t Size() const { return FData.size(); }

 private:
  const char* At(size_t at, size_t length) const {
    // The first test keeps the subtraction from wrapping, and comparing with the remainder avoids
    // a sum of `at` and `length` that could overflow.
    if (at > FData.size() || length > FData.size() - at) {
      throw Exception("the font " + FFile + " is damaged (a table ends early)");
    }
    return FData.data() + at;
  }
  std::string_view FData;
  // A reference, as the data is a view: both must outlive the reader.
  const std::string& FFile;
};

void Put16(std::string& out, uint32_t v) {
  out += char(v >> 8 & 0xFF);
  out += char(v & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void Set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char(v >> (24 - 8 * i) & 0xFF);
}
// Adds big-endian 32-bit words modulo 2^32, with missing bytes of the last word as zeros: "abcde"
// gives 0x61626364 + 0x65000000 = 0xC6626364.
uint32_t CheckSum(std::string_view data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (size_t j = 0; j < 4; ++j) {
      word = word << 8 | (i + j < data.size() ? uint8_t(data[i + j]) : 0);
    }
    sum += word;
  }
  return sum;
}

}  // namespace

TPdfFont TPdfFont::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Exception("cannot read the font " + Utf8OfPath(file));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Exception("cannot read the font " + Utf8OfPath(file));
  return TPdfFont(std::move(bytes), Utf8OfPath(file));
}

TPdfFont::TPdfFont(std::string bytes, const std::string& name) : FBytes(std::move(bytes)), FName(name) {
  const TReader file(FBytes, FName);
  const uint32_t version = file.U32(0);
  if (version != 0x00010000 && version != Tag("true")) {
    throw Exception("the font " + FName + " is not a TrueType font");
  }
  const uint16_t tables = file.U16(4);
  for (uint16_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + 16 * size_t(i);
    TTable t{file.U32(entry + 8), file.U32(entry + 12)};
    file.Sub(t.Offset, t.Length);  // inside the file
    FTables[file.U32(entry)] = t;
  }
  for (const char* required : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"}) {
    if (!FTables.count(Tag(required))) {
      throw Exception("the font " + FName + " is not a TrueType font with outlines (no " +
                      required + " table)");
    }
  }
  const TReader head(Table("head"), FName);
  FUnitsPerEm = std::max<int>(head.U16(18), 16);
  for (int i = 0; i < 4; ++i) FBBox[i] = head.S16(36 + 2 * size_t(i));
  FBold = (head.U16(44) & 1) != 0;
  const bool longLoca = head.S16(50) != 0;
  FGlyphCount = TReader(Table("maxp"), FName).U16(4);
  const TReader hhea(Table("hhea"), FName);
  FAscent = hhea.S16(4);
  FDescent = hhea.S16(6);
  // hmtx has a four-byte entry (advance, side bearing) for this many glyphs only; in the format,
  // those after them share the last advance. With a count of 0, one advance of 0 is still kept.
  const size_t metrics = std::min<size_t>(hhea.U16(34), FGlyphCount);
  const TReader hmtx(Table("hmtx"), FName);
  FAdvances.resize(std::max<size_t>(metrics, 1));
  for (size_t g = 0; g < metrics; ++g) FAdvances[g] = hmtx.U16(4 * g);
  const TReader loca(Table("loca"), FName);
  // One entry more than there are glyphs, so that glyph g ends where g + 1 begins, the last one
  // included.
  FLoca.resize(FGlyphCount + 1);
  for (size_t g = 0; g <= FGlyphCount; ++g) {
    // The short form stores half the offset: 150 stands for byte 300.
    FLoca[g] = longLoca ? loca.U32(4 * g) : uint32_t(loca.U16(2 * g)) * 2;
  }
  const uint32_t glyfLength = FTables[Tag("glyf")].Length;
  for (size_t g = 0; g < FGlyphCount; ++g) {
    // GlyphSpan's callers subtract these offsets and slice glyf with them, so they must not
    // decrease or pass the table's end.
    if (FLoca[g] > FLoca[g + 1] || FLoca[g + 1] > glyfLength) {
      throw Exception("the font " + FName + " is damaged (glyph offsets)");
    }
  }
  FCapHeight = FAscent;
  if (FTables.count(Tag("OS/2"))) {
    const TReader os2(Table("OS/2"), FName);
    // The capital height exists from version 2 of the table on; without it the ascent set above
    // stands in.
    if (os2.U16(0) >= 2 && os2.Size() >= 90) FCapHeight = os2.S16(88);
  }
  ReadCmap(Table("cmap"));
  if (FTables.count(Tag("name"))) {
    const TReader names(Table("name"), FName);
    const uint16_t count = names.U16(2), strings = names.U16(4);
    for (uint16_t i = 0; i < count && FPostScriptName.empty(); ++i) {
      const size_t r = 6 + 12 * size_t(i);
      if (names.U16(r + 6) != 6) continue;
      // These platforms store two bytes a character, high byte first, so the loop below starts at
      // 1 and steps by 2: the bytes 00 41 00 62 give "Ab". A record that leaves no usable
      // character lets the search go on to the next.
      const bool wide = names.U16(r) == 3 || names.U16(r) == 0;
      const std::string_view text = names.Sub(strings + size_t(names.U16(r + 10)), names.U16(r + 8));
      for (size_t k = wide ? 1 : 0; k < text.size(); k += wide ? 2 : 1) {
        const char c = text[k];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
          FPostScriptName += c;
        }
      }
    }
  }
  if (FPostScriptName.empty()) FPostScriptName = "Font";
}

std::string_view TPdfFont::Table(const char* tag) const {
  const auto it = FTables.find(Tag(tag));
  // An empty view for a table the font lacks: Subset leaves such tables out, and a TReader over it
  // raises at the first read.
  if (it == FTables.end()) return {};
  return std::string_view(FBytes).substr(it->second.Offset, it->second.Length);
}

void TPdfFont::ReadCmap(std::string_view data) {
  const TReader cmap(data, FName);
  FBmp.assign(0x10000, 0);
  // The Unicode subtable: the full repertoire (format 12) when there is one, else the BMP's.
  size_t best = 0;
  int bestRank = 0;
  for (uint16_t i = 0, n = cmap.U16(2); i < n; ++i) {
    const size_t r = 4 + 8 * size_t(i);
    const uint16_t platform = cmap.U16(r), encoding = cmap.U16(r + 2);
    const size_t offset = cmap.U32(r + 4);
    const uint16_t format = cmap.U16(offset);
    int rank = 0;
    if (format == 12 && (platform == 0 || (platform == 3 && encoding == 10))) rank = 2;
    if (format == 4 && (platform == 0 || (platform == 3 && encoding == 1))) rank = 1;
    // Strictly greater, so the first of several equal subtables is taken.
    if (rank > bestRank) bestRank = rank, best = offset;
  }
  if (bestRank == 0) throw Exception("the font " + FName + " has no Unicode cmap");
  const auto map = [&](uint32_t c, uint32_t g) {
    // Glyph 0 means "no glyph" and is what FBmp already holds. Dropping numbers past the glyph
    // count lets the stored ones index FCharOf below.
    if (g == 0 || g >= FGlyphCount) return;
    if (c < 0x10000) {
      FBmp[c] = static_cast<uint16_t>(g);
    } else if (c <= 0x10FFFF) {
      FAstral[c] = static_cast<uint16_t>(g);
    }
  };
  if (bestRank == 2) {
    const uint32_t groups = cmap.U32(best + 12);
    for (uint32_t i = 0; i < groups; ++i) {
      const size_t r = best + 16 + 12 * size_t(i);
      // The cap bounds the loop below whatever end the file gives.
      const uint32_t first = cmap.U32(r), last = std::min<uint32_t>(cmap.U32(r + 4), 0x10FFFF);
      const uint32_t glyph = cmap.U32(r + 8);
      for (uint32_t c = first; c <= last && c >= first; ++c) map(c, glyph + (c - first));
    }
  } else {
    const size_t segments = cmap.U16(best + 6) / 2;
    // The 2 steps over a padding word between the end codes and the start codes.
    const size_t ends = best + 14, starts = ends + 2 * segments + 2;
    const size_t deltas = starts + 2 * segments, ranges = deltas + 2 * segments;
    for (size_t s = 0; s < segments; ++s) {
      const uint32_t end = cmap.U16(ends + 2 * s), start = cmap.U16(starts + 2 * s);
      const uint16_t delta = cmap.U16(deltas + 2 * s), range = cmap.U16(ranges + 2 * s);
      // The counter is wider than 16 bits, so it can pass an end of 0xFFFF, the code that closes
      // the table and maps nothing.
      for (uint32_t c = start; c <= end && c != 0xFFFF; ++c) {
        uint32_t g = 0;
        if (range == 0) {
          // The delta works modulo 65536: character 65 with delta 65508 gives 65573, which is
          // glyph 37.
          g = (c + delta) & 0xFFFF;
        } else {
          // The range offset counts from its own place in the array, hence `ranges + 2 * s` in the
          // address. A 0 found there means no glyph and must not get the delta.
          const uint16_t raw = cmap.U16(ranges + 2 * s + range + 2 * (c - start));
          g = raw == 0 ? 0 : (raw + delta) & 0xFFFF;
        }
        map(c, g);
      }
    }
  }
  FCharOf.assign(FGlyphCount, 0);
  // Runs downwards so that the lowest character is written last and wins when several share a
  // glyph.
  for (uint32_t c = 0x10000; c-- > 0;) {
    if (FBmp[c] != 0) FCharOf[FBmp[c]] = c;
  }
  // Sorted, then walked backwards for the same reason; a BMP character already recorded is lower
  // and stays.
  std::map<char32_t, uint16_t> astral(FAstral.begin(), FAstral.end());
  for (auto it = astral.rbegin(); it != astral.rend(); ++it) {
    if (FCharOf[it->second] == 0 || FCharOf[it->second] > it->first) FCharOf[it->second] = it->first;
  }
}

std::pair<uint32_t, uint32_t> TPdfFont::GlyphSpan(uint16_t g) const {
  return {FLoca[g], FLoca[g + 1]};
}

std::string TPdfFont::Subset(const std::vector<bool>& used) const {
  std::vector<bool> keep(FGlyphCount, false);
  std::vector<uint16_t> pending;
  const auto mark = [&](size_t g) {
    // A glyph enters `pending` once at most, so composites that refer to each other cannot loop
    // forever.
    if (g < FGlyphCount && !keep[g]) {
      keep[g] = true;
      pending.push_back(static_cast<uint16_t>(g));
    }
  };
  mark(0);
  for (size_t g = 0; g < used.size() && g < FGlyphCount; ++g) {
    if (used[g]) mark(g);
  }
  const std::string_view glyf = Table("glyf");
  const TReader outlines(glyf, FName);
  while (!pending.empty()) {
    const uint16_t g = pending.back();
    pending.pop_back();
    const auto [begin, end] = GlyphSpan(g);
    // A negative contour count marks a composite glyph, whose components must be kept too or parts
    // of it would vanish; its component records follow the 10-byte header.
    if (end - begin < 10 || outlines.S16(begin) >= 0) continue;  // empty or simple
    size_t at = begin + 10;
    for (;;) {
      const uint16_t flags = outlines.U16(at);
      mark(outlines.U16(at + 2));
      // Flags and glyph number take 4 bytes, then come two arguments and an optional scale. Flags
      // 0x0029 (word arguments, one scale, more to come) advance by 4 + 4 + 2 = 10.
      at += 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008) at += 2;
      else if (flags & 0x0040) at += 4;
      else if (flags & 0x0080) at += 8;
      if (!(flags & 0x0020)) break;
    }
  }

  std::string newGlyf, newLoca;
  for (size_t g = 0; g < FGlyphCount; ++g) {
    // Written before the skip, so a dropped glyph starts where the next one does and is empty. The
    // count of glyphs stays, which lets maxp and hmtx be copied unchanged.
    Put32(newLoca, static_cast<uint32_t>(newGlyf.size()));
    if (!keep[g]) continue;
    const auto [begin, end] = GlyphSpan(static_cast<uint16_t>(g));
    newGlyf.append(glyf.substr(begin, end - begin));
    while (newGlyf.size() % 4 != 0) newGlyf += '\0';
  }
  Put32(newLoca, static_cast<uint32_t>(newGlyf.size()));
  std::string head(Table("head"));
  // Checked before the writes at 8, 50 and 51, which do not check bounds themselves.
  if (head.size() < 54) throw Exception("the font " + FName + " is damaged (head)");
  Set32(head, 8, 0);           // checkSumAdjustment, set below
  head[50] = 0, head[51] = 1;  // long loca offsets

  // Tables in tag order, as the directory lists them.
  std::map<uint32_t, std::string> tables;
  tables[Tag("head")] = std::move(head);
  tables[Tag("loca")] = std::move(newLoca);
  tables[Tag("glyf")] = std::move(newGlyf);
  for (const char* copied : {"hhea", "maxp", "hmtx", "cvt ", "fpgm", "prep", "OS/2"}) {
    const std::string_view t = Table(copied);
    if (!t.empty()) tables[Tag(copied)] = std::string(t);
  }
  // post without its glyph names (version 3), which a PDF reader never asks for.
  if (const std::string_view post = Table("post"); post.size() >= 32) {
    std::string header(post.substr(0, 32));
    Set32(header, 0, 0x00030000);
    tables[Tag("post")] = std::move(header);
  }
  const uint16_t count = static_cast<uint16_t>(tables.size());
  // The directory's binary search fields: 10 tables give power 8 and log2 3, so 128, 3 and 160 -
  // 128 = 32 are written.
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= count) power = static_cast<uint16_t>(power * 2), ++log2;
  std::string out;
  Put32(out, 0x00010000);
  Put16(out, count);
  Put16(out, power * 16u);
  Put16(out, log2);
  Put16(out, count * 16u - power * 16u);
  size_t offset = 12 + 16 * size_t(count);
  size_t headOffset = 0;
  for (const auto& [tag, data] : tables) {
    if (tag == Tag("head")) headOffset = offset;
    Put32(out, tag);
    Put32(out, CheckSum(data));
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, static_cast<uint32_t>(data.size()));
    // The directory holds the true length, while the next offset is rounded up (54 takes 56). The
    // padding in the loop below must match this.
    offset += (data.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, data] : tables) {
    out += data;
    while (out.size() % 4 != 0) out += '\0';
  }
  // The sum is taken while the field is still 0, as head's own checksum was; with the difference
  // stored, the whole file sums to 0xB1B0AFBA.
  Set32(out, headOffset + 8, 0xB1B0AFBAu - CheckSum(out));
  return out;
}

}  // namespace zk
