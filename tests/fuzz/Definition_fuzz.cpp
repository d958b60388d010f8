// The report definition loader: any text either loads or raises EDefinitionError (a
// message naming the place and the fault); no other exception and no crash.
//
// Input: the text of a definition file.

#include <string>

#include "app/form/DefinitionLoader.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const TLoadedDefinition loaded = ParseDefinition(fuzz::AsText(data, size), "fuzz.json");
    // Every parameter of the form has its rule.
    for (const TzkParamDef& param : loaded.Definition.Params) {
      fuzz::Require(loaded.Rules.count(param.Name) == 1, "no rule for parameter " + param.Name);
    }
  } catch (const EDefinitionError& e) {
    fuzz::Require(!e.Message().empty(), "an empty message");
  }
  return 0;
}
