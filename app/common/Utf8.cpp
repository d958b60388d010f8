#include "app/common/Utf8.h"

#include <cstdint>

namespace zk {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; invalid sequences give U+FFFD and advance
// by one byte.
char32_t DecodeOne(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + static_cast<size_t>(length) > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const uint8_t b = byte(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(length);
  return cp;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  DecodeUtf8Into(text, out);
  return out;
}

void DecodeUtf8Into(std::string_view text, std::u32string& out) {
  // Sized once and written in place: every line of every page passes through here.
  out.resize(text.size());
  char32_t* next = out.data();
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      *next++ = b;
      ++i;
    } else {
      *next++ = DecodeOne(text, i);
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf8(std::string& out, std::u32string_view text) {
  // One pass into room for the longest encoding, then cut to what was written.
  const size_t at = out.size();
  out.resize(at + 4 * text.size());
  char* const start = out.data() + at;
  char* next = start;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      *next++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *next++ = static_cast<char>(0xC0 | (cp >> 6));
      *next++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *next++ = static_cast<char>(0xE0 | (cp >> 12));
      *next++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *next++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *next++ = static_cast<char>(0xF0 | (cp >> 18));
      *next++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *next++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *next++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(at + static_cast<size_t>(next - start));
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      AppendUtf8(out, DecodeOne(text, i));
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

}  // namespace zk
