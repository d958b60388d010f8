/*
 * Turns what a browser asks for into the options of an ageing run and hands the finished run's
 * document back as one string. The request body is first reduced to two texts, which the options
 * builder parses only after it has accepted the run's model. Parameter values fall back from the
 * assignments given to the definition's defaults.
 */
#include "app/serve/AgeingView.h"

#include <cstring>

#include "app/common/AppError.h"
#include "app/run/RunRenderer.h"
#include "app/serve/Catalogue.h"
#include "platform/SysUtils.h"

namespace zk {

namespace {

// The value a run starts with for `name`: the last given, else the definition's default.
std::string ValueOf(const TLoadedDefinition& definition,
                    const std::vector<TParamAssignment>& params, const std::string& name) {
  // Searching from the back makes the last assignment win: with pModelo=2 followed by pModelo=1
  // the result is "1".
  for (auto it = params.rbegin(); it != params.rend(); ++it) {
    if (it->Name == name) return it->Value;
  }
  const TzkParamDef* def = definition.FindParam(name);
  return def != nullptr ? def->Default : std::string();
}

}  // namespace

const TOutputFormat& AgeingViewFormat() {
  static const TOutputFormat format{.Name = "ageing-view",
                                    .Extension = "json",
                                    .MimeType = "application/json; charset=utf-8",
                                    .Caption = "Vencimentos",
                                    .Downloaded = false,
                                    .IsAgeing = true,
                                    .MakeRenderer = MakeAgeingJsonRenderer};
  return format;
}

TAgeingOptions AgeingViewOptions(const TLoadedDefinition& definition,
                                 const std::vector<TParamAssignment>& params,
                                 const std::string& ranges, const std::string& order) {
  if (Trim(ValueOf(definition, params, "pModelo")) != "1") throw EUsageError(Tr("ageing.model"));
  TAgeingOptions options;
  // A blank text leaves the field as TAgeingOptions initialises it, so the parser is not called
  // for it.
  if (!Trim(ranges).empty()) options.Ranges = ParseAgeingRanges(ranges);
  if (!Trim(order).empty()) options.Order = ParseAgeingOrder(Trim(order));
  options.English = std::strcmp(CatalogueLanguage(), "en") == 0;
  options.ListZero = Trim(ValueOf(definition, params, "pListarSaldoZero")) == "1";
  return options;
}

TAgeingAsked AgeingAskedOf(const nlohmann::json& body) {
  const auto text = [&body](const char* name) {
    // The order of the tests matters: indexing a const JSON object by a key it lacks is undefined,
    // so contains() must come first.
    return body.is_object() && body.contains(name) && body[name].is_string()
               ? body[name].get<std::string>()
               : std::string();
  };
  return {text("ranges"), text("order")};
}

std::string RunDocument(const TServedRun& run) {
  std::string document(static_cast<size_t>(run.OutputSize()), '\0');
  size_t got = 0;
  while (got < document.size()) {
    const size_t n = run.ReadOutput(got, document.data() + got, document.size() - got);
    // A read of zero bytes ends the loop, which would otherwise never finish; the resize below
    // then drops the unfilled tail.
    if (n == 0) break;
    got += n;
  }
  document.resize(got);
  return document;
}

}  // namespace zk
