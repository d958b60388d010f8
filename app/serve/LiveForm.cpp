/*
 * Replays the values of a partly filled form on a fresh report object and gathers values, messages
 * and errors into one answer. Assignments are first checked one by one, then the valid ones
 * together, which gives the direction and the ordered visits. No state is kept between calls.
 */
#include "app/serve/LiveForm.h"

#include <memory>

#include "app/common/AppError.h"

namespace zk {

namespace {

class TMessageCollector final : public TzkReportObserver {
 public:
  explicit TMessageCollector(std::vector<TFormMessage>& out) : FOut(out) {}
  void Message(TzkTipoMensagem kind, const std::string& text) override {
    FOut.push_back({kind, text});
  }

 private:
  std::vector<TFormMessage>& FOut;
};

}  // namespace

TLiveFormAnswer RunLiveForm(const TLoadedDefinition& definition, const TReportModule& module,
                            const std::vector<TParamAssignment>& given) {
  TLiveFormAnswer answer;
  std::vector<TParamAssignment> valid;
  // Each value is checked alone, so one bad value does not keep the others from being visited. If
  // a parameter has several bad values, the last message stays.
  for (const TParamAssignment& a : given) {
    try {
      CheckAssignments(definition, {a}, false, nullptr);
      valid.push_back(a);
    } catch (const EParamError& e) {
      answer.Errors[e.Param()] = e.Message();
    } catch (const EUsageError& e) {
      answer.Errors[a.Name] = e.Message();
    }
  }
  const TFormRequest request = CheckAssignments(definition, valid, false, nullptr);

  auto reportObject = std::make_unique<TzkrwReport>(definition.Definition);
  TzkrwReport& report = *reportObject;
  {
    TParamFormSession form(report, definition, module.ReportClass(), request.Direction);
    for (size_t i = 0; i < request.Visits.size(); ++i) {
      if (i + 1 < request.Visits.size()) {
        form.Visit(request.Visits[i]);
        continue;
      }
      TMessageCollector collector(answer.Messages);
      // The collector listens during the last visit only and must be removed on both ways out,
      // since it is destroyed at the end of this iteration while the report lives on.
      report.AddObserver(collector);
      try {
        form.Visit(request.Visits[i]);
      } catch (...) {
        report.RemoveObserver(collector);
        throw;
      }
      report.RemoveObserver(collector);
    }
  }
  const TzkpqPowerParam& params = report.GetParams();
  for (const auto& param : definition.Definition.Params)
    answer.Values.emplace_back(param.Name, params.GetValues(param.Name));
  return answer;
}

}  // namespace zk
