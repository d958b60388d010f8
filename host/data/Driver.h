#pragma once

// What an engine gives the engine table (Engines.h): one row, TzkEngine, defined in the
// engine's own folder, and, for a driver that lives in a plug-in, the registration the plug-in
// makes as it loads. Engine-neutral: nothing here knows one engine.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zk {

class TzkConnection;
struct TzkOpenOptions;
struct TzkDatabaseAddress;

// How strongly an engine claims a database text. The strongest claim wins, whatever the order
// of the table; two engines that claim a text equally strongly are a fault of the table, and
// the text is refused. So an engine that speaks another's protocol under a scheme of its own
// takes its texts, and a file engine takes only what no other engine claims.
enum class TzkClaim : uint8_t {
  None,      // not this engine's text
  Fallback,  // any text that no engine claims more strongly: a file path
  Shape,     // a text of this engine's form, such as a key=value connection string
  Scheme,    // a URI whose scheme is this engine's own
};

// The limits of TzkWaitLimits an engine waits within; the others never reach its driver.
enum TzkWait : uint8_t {
  kWaitConnect = 1,    // ConnectSeconds
  kWaitStatement = 2,  // StatementSeconds
  kWaitLock = 4,       // LockSeconds
};

// Pure: decides from the text alone, opens nothing.
using TzkRecogniser = TzkClaim (*)(std::string_view text);
using TzkOpener = std::unique_ptr<TzkConnection> (*)(const TzkDatabaseAddress& address,
                                                    const TzkOpenOptions& options);
// The database as a person may be shown it: a password in the text masked.
using TzkDescriber = std::string (*)(const TzkDatabaseAddress& address);

// One row of the engine table.
struct TzkEngine {
  std::string_view Name;   // the address's Engine and the connection's EngineName()
  std::string_view Label;  // the engine as messages name it
  TzkRecogniser Recognise = nullptr;
  bool NamesFile = false;  // the text is the path of the database's file
  // The driver: built in (Open, and Describe when the text can hold a secret), or the plug-in
  // file Plugin (its name without the system's suffix), which registers them as it loads.
  TzkOpener Open = nullptr;
  TzkDescriber Describe = nullptr;
  std::string_view Plugin = {};
  uint8_t Waits = 0;       // TzkWait flags
};

// Called by a plug-in as it loads (from a static initialiser): the driver of the engine named
// `engine` in the table. A name the table does not have is ignored.
ZK_API void RegisterDriver(std::string_view engine, TzkOpener open, TzkDescriber describe);

}  // namespace zk
