#pragma once

// The browser's ageing view: a run of the analytical model whose document is the ageing of its
// open balance as JSON (AgeingJson.h), which the page draws as a table and a chart. The run is
// started, bound to the caller's companies, checked, audited and owned like every other
// (Server.cpp); this unit says what such a run is.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/form/ParamForm.h"
#include "app/render/Ageing.h"
#include "app/run/Formats.h"
#include "app/serve/RunQueue.h"

namespace zk {

// The format of the view's runs: the ageing as JSON. Not among OutputFormats (no download, no
// --format of the command line).
const TOutputFormat& AgeingViewFormat();

// The ageing asked for: `ranges` as --ageing reads them ("" for the defaults), `order` as
// --ageing-order ("" for the person's code), the captions in the page's language, zero
// balances when the run lists them. Raises EUsageError for bad ranges or order, and for a run
// of a model other than the analytical (its value of pModelo, the last given, or the default).
TAgeingOptions AgeingViewOptions(const TLoadedDefinition& definition,
                                 const std::vector<TParamAssignment>& params,
                                 const std::string& ranges, const std::string& order);

// The ranges and order an ageing request's body asks for ("ranges", "order"; "" when absent or
// not a text).
struct TAgeingAsked {
  std::string Ranges, Order;
};
TAgeingAsked AgeingAskedOf(const nlohmann::json& body);

// REQUIRES a run of a format that is Done. Its whole document.
std::string RunDocument(const TServedRun& run);

}  // namespace zk
