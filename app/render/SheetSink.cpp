#include "app/render/SheetSink.h"

namespace zk {

TSheetSink::~TSheetSink() = default;

}  // namespace zk
