#include "app/cli/ScheduledPrint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "app/cli/Commands.h"
#include "app/common/AppError.h"
#include "app/run/Formats.h"
#include "app/run/RunControl.h"
#include "platform/FileNames.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

// Cancels the run when it outlasts `seconds` (0: never).
class TRunDeadline {
 public:
  TRunDeadline(TRunControl& control, int seconds) {
    if (seconds <= 0) return;
    FThread = std::thread([this, &control, seconds] {
      std::unique_lock lock(FLock);
      if (!FWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; })) {
        control.Cancel("the run took longer than " + std::to_string(seconds) +
                       " s (--run-timeout)");
      }
    });
  }
  ~TRunDeadline() {
    {
      std::lock_guard lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  std::thread FThread;
};

std::string Iso(const std::string& date) {
  const auto d = TryStrToDate(date);
  return d ? DateToISO(*d) : std::string();
}

}  // namespace

TRunResult TScheduledPrint::Run(const TSavedReport& report,
                                const std::vector<TParamAssignment>& params,
                                const std::string& format, TDateTime day) {
  if (!FOptions.Locale.empty()) SetUserLocale(FOptions.Locale);
  const TOutputFormat* found = FindFormat(format);
  if (found == nullptr) {
    const std::string why = FormatLeftOut(format);
    throw TUsageError("format " + format + ": " + (why.empty() ? "expected " + FormatNameList() : why));
  }
  TRunResult result;
  result.Extension = found->Extension;
  result.MimeType = found->MimeType;
  TPrintOptions print;
  print.Database = FOptions.Database;
  print.Definition = FOptions.Definition;
  print.Module = FOptions.Module;
  print.Format = found->Name;
  print.Quiet = true;
  print.Timeout = FOptions.Timeout;
  for (const TParamAssignment& p : ResolveForDay(params, day)) {
    print.Params.push_back(p.Name + "=" + p.Value);
    if (p.Name == "pDataInicial") result.PeriodFrom = p.Value;
    if (p.Name == "pDataFinal") result.PeriodTo = p.Value;
  }
  result.PeriodFromIso = Iso(result.PeriodFrom);
  result.PeriodToIso = Iso(result.PeriodTo);
  std::random_device random;
  const fs::path file = fs::temp_directory_path() /
                        ("zkhost-schedule-" + std::to_string(random()) + "." + found->Extension);
  print.Output = Utf8OfPath(file);
  struct TRemove {
    fs::path Path;
    ~TRemove() {
      std::error_code ignored;
      fs::remove(Path, ignored);
    }
  } remove{file};
  {
    TRunControl control;
    TRunDeadline deadline(control, FOptions.RunTimeout);
    try {
      PrintReport(print, control);
    } catch (...) {
      control.End();
      throw;
    }
    control.End();
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  result.Document = bytes.str();
  (void)report;
  return result;
}

}  // namespace zk
