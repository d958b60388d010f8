/*
 * Maps a message kind to a fixed Portuguese label; a value outside the listed cases falls through
 * to "Mensagem".
 */
#include "app/common/MessageKind.h"

namespace zk {

const char* MessageKindName(TzkTipoMensagem kind) {
  switch (kind) {
    case TzkTipoMensagem::tmInformacao:
      return "Informação";
    case TzkTipoMensagem::tmAviso:
      return "Aviso";
    case TzkTipoMensagem::tmErro:
      return "Erro";
    case TzkTipoMensagem::tmConfirmacao:
      return "Confirmação";
  }
  return "Mensagem";
}

}  // namespace zk
