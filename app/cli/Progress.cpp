/*
 * Draws a run's progress bar and messages on one stream. FBarShown records whether a bar stands on
 * the current line: Draw sets it, and Clear erases the line and resets it, so clearing twice is
 * harmless. Messages clear the bar first and so begin on an empty line.
 */
#include "app/cli/Progress.h"


#include <algorithm>
#include "app/common/Printable.h"
#include "platform/os/Process.h"

namespace zk {

bool TConsole::IsTerminal(std::FILE* stream) {
  return os::IsTerminal(stream);
}

TConsole::TConsole(std::FILE* err, bool showProgress)
    : FErr(err),
      FShowProgress(showProgress),
      FStart(std::chrono::steady_clock::now()),
      FLastDraw() {}

TConsole::~TConsole() {
  Clear();
}

void TConsole::Clear() {
  if (!FBarShown) return;
  std::fputs("\r\033[K", FErr);
  std::fflush(FErr);
  FBarShown = false;
}

void TConsole::Progress(int done, int total) {
  if (!FShowProgress) return;
  const auto now = std::chrono::steady_clock::now();
  // The first bar and the finished one are drawn whatever the time since the last.
  if (FBarShown && done < total && now - FLastDraw < std::chrono::milliseconds(100)) return;
  FLastDraw = now;
  Draw(done, total);
}

void TConsole::Draw(int done, int total) {
  constexpr int kWidth = 30;
  // A total of 0 gives an empty bar. For 45 of 60, 0.75 * 30 is 22.5, so 22 '#' and 8 '.' are
  // drawn.
  const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 0.0;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStart)
          .count();
  std::fprintf(FErr, "\r\033[K[%s] %d/%d  %lld:%02lld", bar.c_str(), done, total,
               static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  std::fflush(FErr);
  FBarShown = true;
}

void TConsole::Message(TzkTipoMensagem kind, const std::string& text) {
  Clear();
  std::fprintf(FErr, "%s: %s\n", MessageKindName(kind), PrintableMessage(text).c_str());
  std::fflush(FErr);
}

void TConsole::Finished(int /*pageCount*/) {
  Clear();
}

}  // namespace zk
