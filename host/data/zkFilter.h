#pragma once

#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/dataset/Field.h"
#include "platform/Variant.h"

namespace zk {

// How the items of a value text are read.
enum class TzkpqTypeInclusionExV : int {
  tieNone = 0,
  tieNumeric = 1,  // integer codes
  tieText = 2,     // keys and numbers as texts: quoted ('...', inner quote doubled) or bare
};

// A value text that FilterInterval cannot read; the message names the column and the item.
class ZK_API EFilterError : public EConvertError {
 public:
  using EConvertError::EConvertError;
  ~EFilterError() override;
};

// The SQL condition selecting what a user's value text describes.
//
// Grammar: items separated by ";"; an item is a value or a range "low..high"; blanks around
// items and values are ignored; empty items are skipped. Per column i, kinds[i] says how its
// values are read (a missing kind counts as the last one given). The result is one
// parenthesised condition: "(col = v)", "(col in (v1, v2))", "(col between a and b)", joined
// with " or " -- and, with several columns, one such group per column joined with " or ".
// More than 64 alternatives of a column are grouped in nested parentheses of at most 64 each,
// so that the depth of the expression grows with the logarithm of their count.
// A text with no item gives "(1=1)". Every value is re-printed as a literal its text cannot
// escape: integers from their parsed value, texts quoted with inner quotes doubled.
// `negate` false: the values are selected (true: excluded, "not (...)"). `reserved` must be 3
// (the only value the module passes; others raise Exception).
// Raises EFilterError for an item that is no integer under tieNumeric.
ZK_API std::string FilterInterval(const std::vector<std::string>& columns,
                                  const std::string& valueText,
                                  const std::vector<TzkpqTypeInclusionExV>& kinds, bool negate,
                                  int reserved);

// The SQL literal of a value: a date (varDate) as 'YYYY-MM-DD'; integers and doubles as plain
// numbers; texts quoted with inner quotes doubled; null and empty as NULL.
ZK_API std::string ValorParaSQL(const Variant& value);
// The same after reading the value as `type` first: a text read as a date is converted with
// the user's locale format (EConvertError with the text when it is no date).
ZK_API std::string ValorParaSQL(const Variant& value, TFieldType type);

}  // namespace zk
