// The engine table, the choice of an engine for a database text, and the drivers that
// plug-ins register.

#include "host/data/Engines.h"

#include <mutex>
#include <vector>

#include "host/data/DatabaseAddress.h"
#include "host/data/DriverPlugins.h"
#include "platform/Exception.h"

namespace zk {

// The rows, each defined in its engine's folder (<folder>/<Engine>Engine.cpp), which is part
// of this library whether the driver is built in or a plug-in: a text is recognised before
// any plug-in is loaded.
extern const TzkEngine kSqliteEngine;
extern const TzkEngine kPostgresEngine;

namespace {

constexpr const TzkEngine* kEngines[] = {&kSqliteEngine, &kPostgresEngine};

struct TzkRegisteredDriver {
  std::string_view Engine;
  TzkOpener Open;
  TzkDescriber Describe;
};

// Plug-ins register from static initialisers as they load, so the registry is built on first
// use, whatever the order in which initialisers run.
struct TzkDriverRegistry {
  std::mutex Lock;
  std::vector<TzkRegisteredDriver> Drivers;
};

TzkDriverRegistry& Registry() {
  static TzkDriverRegistry registry;
  return registry;
}

}  // namespace

std::span<const TzkEngine* const> EngineTable() {
  return kEngines;
}

const TzkEngine* ChooseEngine(std::span<const TzkEngine* const> table, std::string_view text,
                              std::string* ambiguity) {
  const TzkEngine* chosen = nullptr;
  const TzkEngine* tied = nullptr;
  TzkClaim best = TzkClaim::None;
  for (const TzkEngine* engine : table) {
    const TzkClaim claim = engine->Recognise(text);
    if (claim == TzkClaim::None || claim < best) continue;
    if (claim == best) {
      tied = engine;
      continue;
    }
    best = claim;
    chosen = engine;
    tied = nullptr;
  }
  if (tied == nullptr) return chosen;
  if (ambiguity != nullptr) {
    *ambiguity = std::string(chosen->Label) + " and " + std::string(tied->Label);
  }
  return nullptr;
}

const TzkEngine& EngineNamed(std::string_view name) {
  for (const TzkEngine* engine : kEngines) {
    if (engine->Name == name) return *engine;
  }
  throw EDatabaseError("No database engine named \"" + std::string(name) + "\"");
}

TzkDatabaseAddress ParseDatabaseAddress(const std::string& text) {
  std::string ambiguity;
  const TzkEngine* engine = ChooseEngine(kEngines, text, &ambiguity);
  if (engine == nullptr) {
    throw EDatabaseError("The database text \"" + text + "\" is claimed by " +
                         (ambiguity.empty() ? std::string("no engine") : ambiguity));
  }
  TzkDatabaseAddress address;
  address.Engine = std::string(engine->Name);
  address.Text = text;
  if (engine->NamesFile) address.File = text;
  return address;
}

void RegisterDriver(std::string_view engine, TzkOpener open, TzkDescriber describe) {
  for (const TzkEngine* row : kEngines) {
    if (row->Name != engine) continue;
    TzkDriverRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    registry.Drivers.push_back({row->Name, open, describe});
    return;
  }
}

TzkEngineDriver DriverOf(const TzkEngine& engine) {
  TzkEngineDriver driver;
  if (engine.Open != nullptr) {
    driver.Open = engine.Open;
    driver.Describe = engine.Describe;
    return driver;
  }
  if (engine.Plugin.empty()) return driver;
  driver.Unloaded = LoadDriverPlugin(engine.Plugin);
  TzkDriverRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (const TzkRegisteredDriver& registered : registry.Drivers) {
    if (registered.Engine == engine.Name) {
      driver.Open = registered.Open;
      driver.Describe = registered.Describe;
    }
  }
  return driver;
}

}  // namespace zk
