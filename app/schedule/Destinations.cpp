/*
 * Delivers one finished report to one destination, as a file in a folder or as a mail's
 * attachment. Deliver chooses by the destination's Kind, and both ways take the file's name from
 * DeliveryFileName. That name and the Message-ID come from the occurrence and not from the clock,
 * so a retry repeats them. A failure is raised; a normal return means delivered.
 */
#include "app/schedule/Destinations.h"

#include <ctime>
#include <filesystem>

#include "app/common/WholeFile.h"
#include "app/schedule/MailMessage.h"
#include "app/schedule/MailTexts.h"
#include "app/schedule/SmtpSender.h"
#include "platform/Exception.h"
#include "platform/FileNames.h"

namespace zk {
namespace {

// Works byte by byte and leaves bytes from 0x80 up alone, so UTF-8 letters survive. Dots and
// spaces are then trimmed at both ends, and a name with nothing left, such as "..", becomes
// "report".
std::string SafeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    const bool bad = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                     c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out += bad ? '_' : static_cast<char>(c);
  }
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "report" : out;
}

}  // namespace

std::string DeliveryFileName(const TDeliveryItem& item) {
  std::string stamp = LocalTimeText(item.Occurrence.DueAt, item.Schedule.Zone);  // yyyy-mm-dd HH:MM
  // "2027-01-04 07:30" becomes "2027-01-04T0730": index 10 is the space and index 13 the colon, so
  // both edits rely on the fixed width of that text.
  stamp[10] = 'T';
  stamp.erase(13, 1);
  return SafeName(item.Report.Name) + "_" + item.Run.PeriodFromIso + "_" + item.Run.PeriodToIso +
         "_run-" + stamp + "." + item.Run.Extension;
}

std::string MailSubject(const TDeliveryItem& item) {
  return MailText("subject", item.Report.Name,
                  MailText("period", item.Run.PeriodFrom, item.Run.PeriodTo));
}

std::string MailBody(const TDeliveryItem& item) {
  std::string body = item.Report.Name + "\n\n" +
                     MailText("period.line", MailText("period", item.Run.PeriodFrom, item.Run.PeriodTo)) +
                     "\n";
  if (!item.Run.Summary.empty()) body += "\n" + item.Run.Summary + "\n";
  body += "\n" + MailText("attached", DeliveryFileName(item)) + "\n";
  body += MailText("due", LocalTimeText(item.Occurrence.DueAt, item.Schedule.Zone)) +
          (item.Occurrence.Late ? MailText("late") : "") +
          (item.Occurrence.Manual ? MailText("manual") : "") + ".\n";
  return body;
}

std::string DeliveryMessageId(const TDeliveryItem& item, const std::string& from) {
  // Without an '@', npos + 1 wraps to 0 and all of `from` is taken; ComposeMail then refuses that
  // sender.
  const std::string domain = from.substr(from.find('@') + 1);
  return "zkreport." + std::to_string(item.Schedule.Id) + "." +
         std::to_string(item.Occurrence.Id) + "." + std::to_string(item.Index) + "@" + domain;
}

void TStandardDeliverer::Deliver(const TDestination& destination, const TDeliveryItem& item) {
  if (destination.Kind == "folder") {
    const std::string name = DeliveryFileName(item);
    const std::filesystem::path path = PathFromUtf8(destination.Target) / PathFromUtf8(name);
    try {
      TWholeFile file(path, name, 1 << 16);
      // A short write raises before Commit is reached, so a partial document is not put in place.
      if (std::fwrite(item.Run.Document.data(), 1, item.Run.Document.size(), file.Stream()) !=
          item.Run.Document.size()) {
        throw Exception("cannot write");
      }
      file.Commit();
    } catch (const Exception& e) {
      throw Exception("folder " + destination.Target + ": " + name + ": " + e.Message());
    }
    return;
  }
  if (destination.Kind == "email") {
    if (!FMail) throw Exception("e-mail: no mail server is set (--mail-settings FILE)");
    TMailMessage m;
    m.From = FMail->From;
    m.To = SplitMailAddresses(destination.Target);
    m.Subject = MailSubject(item);
    m.Body = MailBody(item);
    m.MessageId = DeliveryMessageId(item, FMail->From);
    m.Date = MailDate(static_cast<long long>(std::time(nullptr)));
    m.AttachmentName = DeliveryFileName(item);
    m.AttachmentType = item.Run.MimeType;
    m.Attachment = item.Run.Document;
    // ComposeMail runs before SendMail is entered, so an address it refuses stops the delivery
    // before anything is sent.
    SendMail(*FMail, m.To, ComposeMail(m));
    return;
  }
  throw Exception("destination \"" + destination.Kind + "\": expected folder or email");
}

}  // namespace zk
