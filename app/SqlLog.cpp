/*
 * Turns the SQL statements that run while a log is open into JSON lines in one file. The
 * constructor opens the file and installs itself as the SQL observer, so each observed execution
 * reaches Write, which builds one line in FLine through the Append helpers. Close reports write
 * failures, while the destructor closes silently.
 */
#include "app/SqlLog.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/Utf8.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace zk {

namespace {

// JSON has no NaN or infinity, so those become null. Seventeen significant digits let a reader get
// the same double back: 0.1 is written as 0.10000000000000001.
void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  out += buffer;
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
      out += std::to_string(value.AsInt64());
      return;
    case TVarType::varDouble:
      AppendNumber(out, value.AsDouble());
      return;
    // For -12.5 the units are -125000: the sign is written first, then 12, then ".5000" cut to
    // ".5".
    case TVarType::varCurrency: {
      // Exact: the count of ten-thousandths printed as a decimal number.
      const int64_t units = value.AsCurrency().Units;
      // Negating in unsigned arithmetic also gives the lowest int64_t a magnitude, which a signed
      // negation could not hold.
      const uint64_t magnitude =
          units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
      if (units < 0) out.push_back('-');
      out += std::to_string(magnitude / 10000);
      if (uint64_t fraction = magnitude % 10000; fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%04llu", static_cast<unsigned long long>(fraction));
        std::string f = digits;
        // The fraction is not zero here, so the loop stops at a digit before it reaches the point.
        while (f.back() == '0')
          f.pop_back();
        out += f;
      }
      return;
    }
    case TVarType::varDate: {
      const TDateTime when = value.AsDateTime();
      // A date-time at exactly midnight is also written as a date alone.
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

TSqlLog::TSqlLog(const std::filesystem::path& file) : FFile(file) {
  FOut = std::fopen(file.c_str(), "w");
  if (FOut == nullptr) {
    throw Exception("cannot write the SQL log " + file.string() + ": " + std::strerror(errno));
  }
  SetSqlObserver([this](const TzkSqlExecution& execution) { Write(execution); });
}

TSqlLog::~TSqlLog() {
  // The observer holds `this`, so it goes before the file and the object do.
  SetSqlObserver({});
  if (FOut != nullptr) std::fclose(FOut);
}

void TSqlLog::Write(const TzkSqlExecution& execution) {
  FLine.clear();
  FLine += "{\"sql\": ";
  AppendJsonString(FLine, execution.Sql);
  FLine += ", \"params\": [";
  for (size_t i = 0; i < execution.Params.size(); ++i) {
    if (i > 0) FLine += ", ";
    AppendValue(FLine, execution.Params[i]);
  }
  FLine += "], \"rows\": ";
  FLine += std::to_string(execution.Rows);
  FLine += ", \"ms\": ";
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3f", execution.Milliseconds);
  FLine += ms;
  FLine += "}\n";
  std::fwrite(FLine.data(), 1, FLine.size(), FOut);
}

void TSqlLog::Close() {
  SetSqlObserver({});
  if (FOut == nullptr) return;
  // Write ignores fwrite's result; the stream's error flag remembers an earlier failure, and
  // fclose reports one in the last flush.
  const bool failed = std::ferror(FOut) != 0;
  const bool closeFailed = std::fclose(FOut) != 0;
  FOut = nullptr;
  if (failed || closeFailed) {
    throw Exception("cannot write the SQL log " + FFile.string() + ": " + std::strerror(errno));
  }
}

}  // namespace zk
