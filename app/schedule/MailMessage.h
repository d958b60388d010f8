#pragma once

// An e-mail of one occurrence, in the Internet message format: a text part and the report
// attached (base64, with its MIME type and file name). Header texts are encoded words when they
// are not plain ASCII, and no text a user wrote (a report's name, an address) can add a header
// line: addresses with a line break, a comma or angle brackets are refused, and other texts are
// encoded whole.

#include <string>
#include <vector>

namespace zk {

struct TMailMessage {
  std::string From;
  std::vector<std::string> To;
  std::string Subject;
  std::string Body;  // UTF-8 text
  std::string MessageId;  // without angle brackets; the same on every attempt of a delivery
  std::string Date;       // RFC 5322 date
  std::string AttachmentName;
  std::string AttachmentType;  // MIME type
  std::string Attachment;      // bytes
};

// The message as sent, lines ending in CRLF.
std::string ComposeMail(const TMailMessage& message);

// Raises EUsageError for an address that is no plain local@domain.
void CheckMailAddress(const std::string& address);

// "a@x, b@y" into its addresses, each checked.
std::vector<std::string> SplitMailAddresses(const std::string& list);

// `epoch` as an RFC 5322 date in UTC.
std::string MailDate(long long epoch);

}  // namespace zk
