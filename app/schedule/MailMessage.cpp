/*
 * Builds the text of a mail with one attachment, and checks and splits the addresses it goes to.
 * ComposeMail checks the sender and each recipient again, writes the headers, then the body and
 * the attachment as two base64 parts between boundary lines. Text that is not plain ASCII is
 * encoded before it enters the subject or the file name, which keeps line breaks in it from
 * starting a new header.
 */
#include "app/schedule/MailMessage.h"

#include <ctime>
#include <sstream>

#include "app/common/AppError.h"

namespace zk {
namespace {

// Each three bytes become four characters; missing bytes count as zero and show as '='. "Ma" gives
// "TWE=". `wrap` is for message parts; headers and the boundary need the text in one piece.
std::string Base64(const std::string& bytes, bool wrap) {
  static const char* kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned n = (a << 16) | (b << 8) | c;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    // 19 groups of four fill a line of 76 characters, which is 57 input bytes.
    if (wrap && (column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // Closes a partly filled last line, so the boundary that follows starts on a line of its own; a
  // full line is closed already.
  if (wrap && column != 0) out += "\r\n";
  return out;
}

// Tabs, CR and LF count as not plain, so text holding them takes the encoded form in both callers.
bool PlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// A header's text: as is when plain printable ASCII, else one encoded word (RFC 2047) per
// chunk of whole UTF-8 characters, so that no byte of it can end the header line.
std::string HeaderText(const std::string& text) {
  if (PlainAscii(text)) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // 45 bytes make 60 base64 characters without padding. If the cut falls inside a character,
    // `end` moves on past its continuation bytes: with a two-byte letter at 44 and 45, it goes
    // from 45 to 46.
    size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // Folds the header. Readers drop the white space between neighbouring encoded words, so the
    // chunks join without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i), false) + "?=";
    i = end;
  }
  return out;
}

// A file name parameter: quoted when plain ASCII (quotes and backslashes escaped), else
// RFC 2231's UTF-8 percent form.
std::string FileNameParam(const std::string& name) {
  if (PlainAscii(name)) {
    std::string quoted;
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return "filename=\"" + quoted + "\"";
  }
  std::string out = "filename*=UTF-8''";
  static const char* kHex = "0123456789ABCDEF";
  // Unsigned, so that isalnum gets a valid argument and c >> 4 stays within 0 to 15; "é" becomes
  // %C3%A9.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

void CheckMailAddress(const std::string& address) {
  const size_t at = address.find('@');
  // Exactly one '@', with something on both sides of it.
  bool ok = at != std::string::npos && at > 0 && at + 1 < address.size() &&
            address.find('@', at + 1) == std::string::npos;
  for (unsigned char c : address) {
    // Refusing spaces, control characters and list punctuation keeps an address from ending its
    // header line or reading as two recipients.
    if (c <= 0x20 || c >= 0x7f || c == ',' || c == '<' || c == '>' || c == '"' || c == '(' ||
        c == ')' || c == ';' || c == ':' || c == '\\' || c == '[' || c == ']') {
      ok = false;
    }
  }
  if (!ok) {
    throw EUsageError("e-mail address \"" + address + "\": expected a plain address such as name@example.com");
  }
}

std::vector<std::string> SplitMailAddresses(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string a; std::getline(in, a, ',');) {
    const size_t first = a.find_first_not_of(" \t");
    const size_t last = a.find_last_not_of(" \t");
    if (first == std::string::npos) continue;
    a = a.substr(first, last - first + 1);
    CheckMailAddress(a);
    out.push_back(a);
  }
  if (out.empty()) throw EUsageError("e-mail: give at least one address");
  return out;
}

std::string MailDate(long long epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  // The names are spelled out here because strftime would take them from the locale, while a
  // mail's date needs the English ones. Epoch 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string ComposeMail(const TMailMessage& m) {
  CheckMailAddress(m.From);
  std::string to;
  for (const auto& a : m.To) {
    CheckMailAddress(a);
    to += (to.empty() ? "" : ", ") + a;
  }
  // Base64 text has no '_' or '-', so no line of either part can be mistaken for this boundary.
  // Being made from the Message-ID, it is the same on every attempt.
  const std::string boundary = "=_zkreport_" + Base64(m.MessageId, false).substr(0, 24);
  std::string out;
  out += "From: " + m.From + "\r\n";
  out += "To: " + to + "\r\n";
  out += "Subject: " + HeaderText(m.Subject) + "\r\n";
  out += "Date: " + m.Date + "\r\n";
  out += "Message-ID: <" + m.MessageId + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += Base64(m.Body, true);
  out += "--" + boundary + "\r\n";
  out += "Content-Type: " + m.AttachmentType + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "Content-Disposition: attachment; " + FileNameParam(m.AttachmentName) + "\r\n\r\n";
  out += Base64(m.Attachment, true);
  // The trailing "--" marks the end of the last part.
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace zk
