#pragma once

// Where an occurrence's report goes: a folder on the server or e-mail. Each destination of a
// schedule is delivered on its own, so that a retry sends only what has not arrived.

#include <optional>
#include <string>

#include "app/schedule/ScheduledRun.h"
#include "app/schedule/SmtpSettings.h"
#include "app/schedule/StateStore.h"

namespace zk {

struct TDeliveryItem {
  const TSavedReport& Report;
  const TSchedule& Schedule;
  const TOccurrence& Occurrence;
  int Index;  // the destination's, in the schedule
  const TRunResult& Run;
};

class TDeliverer {
 public:
  virtual ~TDeliverer() = default;
  // Delivers `item` to its destination; returns once it is there (the file in place, the mail
  // accepted). Raises Exception with the reason on one line.
  virtual void Deliver(const TDestination& destination, const TDeliveryItem& item) = 0;
};

// The file name of an occurrence's report: the report's name (characters no file name may hold
// replaced by '_') and the run's dates: "Receivables_2026-12-01_2026-12-31_run-2027-01-04T0730.pdf".
std::string DeliveryFileName(const TDeliveryItem& item);

// The e-mail's subject ("NAME: FROM to TO") and body (the period, its totals, the file).
std::string MailSubject(const TDeliveryItem& item);
std::string MailBody(const TDeliveryItem& item);

// The Message-ID of a delivery: the same on every attempt, so that a copy sent again after a
// crash that fell between the mail server's acceptance and our record is recognisably the same
// message.
std::string DeliveryMessageId(const TDeliveryItem& item, const std::string& from);

// Folders (written whole: a hidden file beside the target, renamed into place once flushed)
// and, when `mail` is given, e-mail through it.
class TStandardDeliverer final : public TDeliverer {
 public:
  explicit TStandardDeliverer(std::optional<TSmtpSettings> mail) : FMail(std::move(mail)) {}
  void Deliver(const TDestination& destination, const TDeliveryItem& item) override;

 private:
  std::optional<TSmtpSettings> FMail;
};

}  // namespace zk
