#pragma once

// The ageing (Ageing.h) as JSON, for the browser's ageing view: amounts in cents, names as
// JSON texts (the page shows them as text), the `largest` overdue lines after the table.
//
//   {"captions": [TEXT, ...], "totals": [CENTS, ...],
//    "companies": [{"company": N, "totals": [CENTS, ...],
//                   "lines": [{"company": N, "person": N, "name": TEXT,
//                              "buckets": [CENTS, ...], "overdue": CENTS, "open": CENTS}]}],
//    "largest": [LINE, ...]}

#include <string>

#include "app/render/Ageing.h"

namespace zk {

std::string AgeingJson(const TAgeingTable& table, size_t largest);

}  // namespace zk
