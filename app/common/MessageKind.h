#pragma once

#include "host/report/zkrwReport.h"

namespace zk {

// The name of a message's kind as the host shows it: "Informação", "Aviso", "Erro",
// "Confirmação".
const char* MessageKindName(TzkTipoMensagem kind);

}  // namespace zk
