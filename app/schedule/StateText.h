#pragma once

// How the state's databases hold what is not a plain column: a report's parameters and a
// schedule's destinations as JSON arrays of pairs, the states as their names.

#include <string>
#include <vector>

#include "app/schedule/StateStore.h"

namespace zk {

std::string ParamsJson(const std::vector<TParamAssignment>& params);
std::vector<TParamAssignment> ParamsOf(const std::string& text);
std::string DestinationsJson(const std::vector<TDestination>& list);
std::vector<TDestination> DestinationsOf(const std::string& text);
TOccurrenceState OccurrenceStateOf(const std::string& name);
TDeliveryState DeliveryStateOf(const std::string& name);

}  // namespace zk
