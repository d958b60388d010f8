#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "app/common/MessageKind.h"
#include "host/report/zkrwReport.h"

namespace zk {

// What a person sees on standard error while a report runs: the messages of MsgMensagem
// (always, one line each, with their kind), and a progress bar with done/total and the time
// elapsed while the module reports progress, only when standard error is a terminal and
// the run is not --quiet. The bar redraws at most every 100 ms and is erased before a message
// and when the run ends, so it never mixes with other output.
class TConsole : public TzkReportObserver {
 public:
  TConsole(std::FILE* err, bool showProgress);
  ~TConsole() override;

  void Progress(int done, int total) override;
  void Message(TzkTipoMensagem kind, const std::string& text) override;
  void Finished(int pageCount) override;

  // Erases the bar (before the program writes something of its own to standard error).
  void Clear();

  // True when `stream` is a terminal.
  static bool IsTerminal(std::FILE* stream);

 private:
  void Draw(int done, int total);
  std::FILE* FErr;
  bool FShowProgress;
  bool FBarShown = false;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FLastDraw;
};


}  // namespace zk
