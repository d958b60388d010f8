/*
 * Resolves text keys against one constant table that holds both languages side by side. A single
 * process-wide flag, set from the locale name, decides which column the lookups return, and it
 * starts out as Portuguese. Both forms of Tr go through the same linear search, and the one with
 * an argument fills in the placeholder afterwards. Nothing is cached, so a change of the flag
 * affects the next lookup, while strings already returned keep their language.
 */
#include "app/serve/Catalogue.h"

#include <atomic>

namespace zk {

namespace {

// One row of the table. The views point at string literals, which live as long as the program, so
// rows can be constexpr and nothing needs freeing. A row written with a text left out still
// compiles, with an empty view in its place; CatalogueHas reports such a row as incomplete.
struct TEntry {
  std::string_view Key;
  std::string_view Portuguese;
  std::string_view English;
};

// clang-format off
constexpr TEntry kEntries[] = {
  {"host.refused", "Este servidor não atende por esse nome.", "This server does not answer to that name."},
  {"site.refused", "Recusado: o pedido vem da página de outro site.", "Refused: the request comes from another site's page."},
  {"auth.needed", "Entre para continuar.", "Sign in to continue."},
  {"auth.link", "Abra o endereço que o zkhost serve mostrou ao iniciar (ele leva a chave de acesso).", "Open the address zkhost serve printed when it started (it carries the access key)."},
  {"auth.token", "A chave de acesso do endereço está errada; abra o endereço que o zkhost serve mostrou.", "The access key of the address is wrong; open the address zkhost serve printed."},
  {"signin.title", "Entrar", "Sign in"},
  {"signin.user", "Usuário", "User"},
  {"signin.password", "Senha", "Password"},
  {"signin.submit", "Entrar", "Sign in"},
  {"signin.failed", "Usuário ou senha incorretos.", "Wrong user or password."},
  {"signin.limit", "Tentativas demais; tente de novo em {0} s.", "Too many attempts; try again in {0} s."},
  {"signin.form", "Envie o formulário de entrada.", "Send the sign-in form."},
  {"signin.off", "Este servidor não usa usuários; abra o endereço que ele mostrou ao iniciar.", "This server has no users; open the address it printed when it started."},
  {"signout.done", "Você saiu.", "You have signed out."},
  {"company.refused", "A empresa {0} não está entre as suas.", "Company {0} is not among yours."},
  {"run.notfound", "Esta execução não está mais guardada; execute o relatório de novo.", "This run is no longer kept; run the report again."},
  {"audit.failed", "Não foi possível registrar no arquivo de auditoria; nada foi feito.", "The audit file could not be written; nothing was done."},
  {"run.cancelled", "a execução foi cancelada", "the run was cancelled"},
  {"server.stopping", "o servidor está parando", "the server is stopping"},
  {"runs.full", "há execuções demais aguardando; tente de novo em instantes", "too many runs are waiting; try again shortly"},
  {"runs.memory", "as prévias guardadas para seus donos ocupam a memória reservada a elas; tente de novo em {0} s", "the previews kept for their owners fill the memory set aside for them; try again in {0} s"},
  {"run.abandoned", "execução abandonada: ninguém a acompanhou por {0} s", "abandoned: nobody followed the run for {0} s"},
  {"run.cut", "o cliente desligou antes de receber o documento inteiro", "the client hung up before it received the whole document"},
  {"run.hungup", "execução cancelada: o cliente desligou antes de receber o documento", "cancelled: the client hung up before it received the document"},
  {"run.nopages", "a execução não tem páginas para mostrar ({0})", "the run has no pages to show ({0})"},
  {"page.none", "o relatório não tem essa página (página pedida/páginas: {0})", "the report has no such page (page asked/pages: {0})"},
  {"not.found", "não encontrado", "not found"},
  {"too.large", "o pedido é grande demais", "the request is too large"},
  {"uri.long", "o endereço do pedido é longo demais", "the request's address is too long"},
  {"cannot.serve", "o pedido não pode ser atendido", "the request cannot be served"},
  {"internal", "erro interno", "internal error"},
  {"json.type", "esperado um corpo do tipo application/json", "expected a body of type application/json"},
  {"json.bad", "o corpo não é JSON", "the body is not JSON"},
  {"format.text", "Texto", "Text"},
  {"format.trace", "Rastro", "Trace"},
  {"ageing.model", "A posição por vencimento é lida das parcelas do modelo analítico: escolha o modelo analítico.", "The ageing is read from the installments of the analytical model: choose the analytical model."},
  {"ageing.none", "esta execução não é de uma posição por vencimento, ou ainda não terminou", "this run is not an ageing, or has not ended yet"},
  {"body.encoding", "O corpo do pedido não pode vir em partes nem comprimido.", "A request body may be neither chunked nor compressed."},
  {"state.none", "Este servidor não guarda relatórios salvos nem agendamentos (inicie-o com --state).", "This server keeps no saved reports or schedules (start it with --state)."},
  {"saved.name", "Dê ao relatório um nome de 1 a 100 caracteres, sem quebras de linha.", "Give the report a name of 1 to 100 characters, without line breaks."},
  {"saved.params", "Os parâmetros do relatório não são válidos.", "The report's parameters are not valid."},
  {"saved.ageing", "As faixas de dias ou a ordem dos vencimentos não são válidas.", "The ageing's day ranges or order are not valid."},
  {"saved.refused", "O pedido foi recusado.", "The request was refused."},
  {"saved.notyours", "Só quem o criou pode mudar este relatório.", "Only its owner may change this report."},
  {"saved.notfound", "Este relatório salvo não existe.", "There is no such saved report."},
  {"saved.taken", "Você já tem um relatório salvo com esse nome.", "You have a saved report of that name already."},
  {"schedule.nofolder", "Este servidor não entrega em pastas (inicie-o com --delivery-folder).", "This server delivers to no folder (start it with --delivery-folder)."},
  {"schedule.folder", "Dê a pasta como uma subpasta da pasta de entregas do servidor, sem \"..\".", "Give the folder as a subfolder of the server's delivery folder, without \"..\"."},
  {"schedule.folder.missing", "A pasta {0} não existe na pasta de entregas do servidor.", "The folder {0} does not exist in the server's delivery folder."},
  {"schedule.rule", "Quando: diário, em dias da semana escolhidos ou no dia N do mês, às HH:MM.", "When: daily, on chosen weekdays or on day N of the month, at HH:MM."},
  {"schedule.format", "Escolha o formato: PDF, XLSX, CSV ou texto.", "Choose the format: PDF, XLSX, CSV or text."},
  {"schedule.nomail", "Este servidor não envia e-mail (inicie-o com --mail-settings).", "This server sends no e-mail (start it with --mail-settings)."},
  {"schedule.emails", "Dê os endereços de e-mail separados por vírgulas.", "Give the e-mail addresses separated by commas."},
  {"schedule.destination", "Dê uma pasta ou endereços de e-mail.", "Give a folder or e-mail addresses."},
  {"schedule.notfound", "Este agendamento não existe.", "There is no such schedule."},
};
// clang-format on

std::atomic<bool> gEnglish{false};

// Compares whole keys, case included, from the top of the table, so with a repeated key the first
// row would win. The pointer returned refers to the static table and stays valid; null means that
// no row has the key.
const TEntry* Find(std::string_view key) {
  for (const TEntry& e : kEntries) {
    if (e.Key == key) return &e;
  }
  return nullptr;
}

}  // namespace

// The flag is atomic, so threads that are looking up texts may read it while it is being set.
void SetCatalogueLocale(const std::string& locale) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. "en_US" and "en" give English; "pt_BR", the empty name and an upper-case "EN"
  // give Portuguese.
  gEnglish = locale.rfind("en", 0) == 0;
}

// Returns a string literal, so the pointer never dangles and the caller must not free it.
// AgeingViewOptions compares this text with "en" to choose its captions, so the two spellings have
// to stay in step.
const char* CatalogueLanguage() {
  return gEnglish ? "en" : "pt-BR";
}

std::string Tr(std::string_view key) {
  const TEntry* e = Find(key);
  // An unknown key comes back as its own text, so a mistyped key shows up on the page instead of
  // failing the request.
  if (e == nullptr) return std::string(key);
  // Copies the view into a string of the caller's own, which the form with an argument can then
  // edit without touching the table.
  return std::string(gEnglish ? e->English : e->Portuguese);
}

// Fills the placeholder after the language has been chosen, so the two texts of a row may have it
// at different places. In English, "signin.limit" with "30" gives "Too many attempts; try again in
// 30 s." There is one argument per text: a message with two values, such as "page.none", takes
// them already joined, for example "7/5".
std::string Tr(std::string_view key, const std::string& arg) {
  std::string text = Tr(key);
  const size_t at = text.find("{0}");
  // The test is needed because replace throws when given npos; a text without the placeholder is
  // returned unchanged and the argument is dropped. The 3 is the length of "{0}". Just the first
  // placeholder is replaced, and the argument is not searched again, so an argument that itself
  // contains "{0}" is shown as it is.
  if (at != std::string::npos) text.replace(at, 3, arg);
  return text;
}

// Stricter than Tr, which returns an empty text as it stands: here the row must exist and both of
// its texts must be filled, whichever language is chosen.
bool CatalogueHas(std::string_view key) {
  const TEntry* e = Find(key);
  return e != nullptr && !e->Portuguese.empty() && !e->English.empty();
}

}  // namespace zk
