#include "app/common/SqlLog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "app/common/Utf8.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/os/Process.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

// The shortest text that reads back as `value` (integral values without a point).
void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void AppendInteger(std::string& out, int64_t value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void AppendValue(std::string& out, const Variant& value) {
  switch (value.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      out += "null";
      return;
    case TVarType::varBoolean:
      out += value.AsBoolean() ? "true" : "false";
      return;
    case TVarType::varInteger:
      AppendInteger(out, value.AsInt64());
      return;
    case TVarType::varDouble:
      AppendNumber(out, value.AsDouble());
      return;
    case TVarType::varCurrency: {
      // Exact: the count of ten-thousandths printed as a decimal number.
      const int64_t units = value.AsCurrency().Units;
      const uint64_t magnitude =
          units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
      if (units < 0) out.push_back('-');
      out += std::to_string(magnitude / 10000);
      if (uint64_t fraction = magnitude % 10000; fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%04llu", static_cast<unsigned long long>(fraction));
        std::string f = digits;
        while (f.back() == '0')
          f.pop_back();
        out += f;
      }
      return;
    }
    case TVarType::varDate: {
      const TDateTime when = value.AsDateTime();
      AppendJsonString(out, DateOf(when) == when ? DateToISO(when) : DateTimeToISO(when));
      return;
    }
    case TVarType::varString:
      AppendJsonString(out, value.AsString());
      return;
    case TVarType::varArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.Elements()) {
        if (!first) out += ", ";
        first = false;
        AppendValue(out, element);
      }
      out.push_back(']');
      return;
    }
  }
  out += "null";
}

}  // namespace

TSqlLog::TSqlLog(const std::filesystem::path& file) {
  // One line per statement: written in bulk.
  try {
    FFile.emplace(file, "the SQL log " + Utf8OfPath(file), size_t{256} << 10);
  } catch (const Exception& e) {
    throw Exception("cannot write the SQL log " + Utf8OfPath(file) + ": " + e.Message());
  }
  FOut = FFile->Stream();
  SetSqlObserver([this](const TzkSqlExecution& execution) { Observe(execution); });
}

TSqlLog::~TSqlLog() {
  SetSqlObserver({});
  if (FOut == nullptr) return;
  FOut = nullptr;
  FFile->Discard();
}

void TSqlLog::Observe(const TzkSqlExecution& execution) {
  Format(execution);
  std::fwrite(FLine.data(), 1, FLine.size(), FOut);
}

void TSqlLog::Format(const TzkSqlExecution& execution) {
  FLine.clear();
  FLine += "{\"sql\": ";
  // A statement executed again (a lookup per bill) reuses its quoted text.
  if (execution.Sql != FLastSql) {
    FLastSql = execution.Sql;
    FLastSqlJson.clear();
    AppendJsonString(FLastSqlJson, execution.Sql);
  }
  FLine += FLastSqlJson;
  FLine += ", \"params\": [";
  for (size_t i = 0; i < execution.Params.size(); ++i) {
    if (i > 0) FLine += ", ";
    AppendValue(FLine, execution.Params[i]);
  }
  FLine += "], \"rows\": ";
  AppendInteger(FLine, execution.Rows);
  FLine += ", \"ms\": ";
  // Milliseconds with three decimals.
  const double ms = execution.Milliseconds;
  const int64_t micros = std::isfinite(ms) && ms >= 0 && ms < 1e15 ? std::llround(ms * 1000) : 0;
  AppendInteger(FLine, micros / 1000);
  const int64_t fraction = micros % 1000;
  FLine.push_back('.');
  FLine.push_back(static_cast<char>('0' + fraction / 100));
  FLine.push_back(static_cast<char>('0' + fraction / 10 % 10));
  FLine.push_back(static_cast<char>('0' + fraction % 10));
  FLine += "}\n";
}

void TSqlLog::Close() {
  SetSqlObserver({});
  if (FOut == nullptr) return;
  FOut = nullptr;
  FFile->Commit();
}

}  // namespace zk
