#pragma once

// The engine table: every engine the data layer can open, one row each (TzkEngine, Driver.h).
// Private to host/data, which alone asks which engine a text belongs to.

#include <span>
#include <string>
#include <string_view>

#include "host/data/Driver.h"
#include "platform/Export.h"

namespace zk {

// The rows, in no meaningful order (the rule of TzkClaim decides).
std::span<const TzkEngine* const> EngineTable();

// The row of `table` that claims `text` most strongly; null when two claim it equally (then
// `ambiguity` names them) or none claims it. The table's rule, for any table.
ZK_API const TzkEngine* ChooseEngine(std::span<const TzkEngine* const> table,
                                     std::string_view text, std::string* ambiguity = nullptr);

// The row named `name`; raises EDatabaseError for a name the table lacks.
const TzkEngine& EngineNamed(std::string_view name);

// The driver of `engine`: its built-in functions, or those its plug-in registered, loading
// the plug-in once per process when needed. Open is null when it cannot be had; Unloaded
// then says why ("" when the plug-in loaded but registered nothing).
struct TzkEngineDriver {
  TzkOpener Open = nullptr;
  TzkDescriber Describe = nullptr;
  std::string Unloaded;
};
TzkEngineDriver DriverOf(const TzkEngine& engine);

}  // namespace zk
