/*
 * Turns parameters, destinations and states into text for the database and back. Each reader must
 * stay in step with its writer; malformed JSON raises the JSON library's own exception, whereas an
 * unknown state name reads as Pending.
 */
#include "app/schedule/StateText.h"

#include <nlohmann/json.hpp>

namespace zk {

std::string ParamsJson(const std::vector<TParamAssignment>& params) {
  // array() makes an empty list dump as [] and not null. Pairs, unlike an object's keys, keep
  // order and repeated names: [["a","1"],["a","2"]].
  nlohmann::json j = nlohmann::json::array();
  for (const auto& p : params) j.push_back({p.Name, p.Value});
  return j.dump();
}
std::vector<TParamAssignment> ParamsOf(const std::string& text) {
  std::vector<TParamAssignment> params;
  for (const auto& p : nlohmann::json::parse(text)) {
    params.push_back({p.at(0).get<std::string>(), p.at(1).get<std::string>()});
  }
  return params;
}
std::string DestinationsJson(const std::vector<TDestination>& list) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& d : list) j.push_back({d.Kind, d.Target});
  return j.dump();
}
std::vector<TDestination> DestinationsOf(const std::string& text) {
  std::vector<TDestination> list;
  for (const auto& d : nlohmann::json::parse(text)) {
    list.push_back({d.at(0).get<std::string>(), d.at(1).get<std::string>()});
  }
  return list;
}

TOccurrenceState OccurrenceStateOf(const std::string& s) {
  // The match is exact, hyphen included, as OccurrenceStateName writes it.
  return s == "done" ? TOccurrenceState::Done
                     : s == "given-up" ? TOccurrenceState::GivenUp : TOccurrenceState::Pending;
}
TDeliveryState DeliveryStateOf(const std::string& s) {
  return s == "sent" ? TDeliveryState::Sent
                     : s == "sending" ? TDeliveryState::Sending : TDeliveryState::Pending;
}

}  // namespace zk
