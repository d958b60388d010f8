#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/dataset/Field.h"
#include "platform/Variant.h"

namespace zk {

// The whole content of a dataset (definitions and live rows in arrival order) as one
// immutable value; see TClientDataSet::GetData.
class TDataPacket;
using TDataPacketPtr = std::shared_ptr<const TDataPacket>;

enum class TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// The in-memory client dataset: rows of typed cells, one current row, an optional index that
// orders the rows, an optional range that restricts them, keyed lookup.
//
// Order. IndexFieldNames holds field names joined by ";" (matched without regard to case);
// empty means arrival order. The order is stable: rows with equal keys keep their order of
// arrival. Nulls sort first; numbers compare by value across integer, double and fixed-point;
// texts by the user's locale collation; dates as date-times.
//
// Keys. SetRange and FindKey take values for the leading fields of the index (at most as many
// as it has). Each value is converted to its field's type before it is compared (a text "3"
// matches the integer 3; a text that is no number for a numeric field raises EConvertError).
//
// Cursor. First moves to the first row of the order (inside the range); Next to the following
// one, or, on the last row, sets Eof and stays there, so the fields still read the last row.
// Delete removes the current row and makes the following one current; when it was the last,
// the new last row becomes current and Eof is set. Eof is also true on an empty dataset.
// RecordCount and IsEmpty answer for the rows inside the range.
//
// Editing. Edit puts the current row in edit state, Append starts a new empty row; Post
// stores it (a row whose indexed fields changed moves to its place) and leaves it current;
// Cancel drops the changes. Navigation, SetRange, FindKey and index changes post an open edit
// first. Delete of an empty dataset or range raises EDatabaseError.
//
// Costs (n rows): First, Next, Delete, Post, SetRange, FindKey are O(log n) (Next amortised
// O(1)); setting IndexFieldNames is O(n log n), paid by the first operation after it that
// uses the order or the cursor (so an index replaced before any such use is never built);
// numbers and dates take no heap allocation.
class ZK_API TClientDataSet {
 public:
  TClientDataSet();
  virtual ~TClientDataSet();
  TClientDataSet(const TClientDataSet&) = delete;
  TClientDataSet& operator=(const TClientDataSet&) = delete;

  // Definitions. Changing them takes effect at CreateDataSet.
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  // Opens the dataset empty with FieldDefs as its columns, re-creating the fields unless it
  // is open with exactly these columns already (then only its rows are removed).
  void CreateDataSet();
  void Close();
  bool Active() const;
  TDataSetState State() const;

  // Fields. FieldByName raises EDatabaseError "Field 'X' not found"; FindField answers nullptr.
  int FieldCount() const;
  TField& Fields(int index);  // REQUIRES 0 <= index < FieldCount()
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

  // Cursor.
  void First();
  void Next();
  bool Eof() const;
  bool IsEmpty() const;
  int RecordCount() const;

  // Editing.
  void Edit();
  void Append();
  void Post();
  void Cancel();
  void Delete();

  // The whole content. GetData is a snapshot of definitions and live rows (all rows, ignoring
  // the range) in arrival order; SetData replaces definitions and rows with the packet's,
  // keeps IndexFieldNames (rebuilding the order), lifts the range and moves to the first row.
  TDataPacketPtr GetData() const;
  void SetData(const TDataPacketPtr& data);
  // Replaces this dataset's rows with those of `source`, which is left open and empty: the
  // rows move (no copy), keeping their arrival order, and take their places in this dataset's
  // index; the range is lifted and the first row is current. REQUIRES both datasets active,
  // neither editing, with equal field definitions (else EDatabaseError). O(n log n) with an
  // index, O(n) without.
  void TakeRows(TClientDataSet& source);

  // The current row, to be copied by TRowAppender::CopyRow: valid until a row of this dataset
  // is added, changed or deleted. REQUIRES a current row (else EDatabaseError).
  struct TRowRef {
    uint32_t Id;
  };
  TRowRef CurrentRow() const;
  // Whether `field`, one of this dataset's, holds in the current row (or the edit buffer) the
  // value it holds in `row`: the same value of the field's type, a null equal only to a null,
  // a NaN double equal to a NaN. What comparing the two rows' AsVariant values says, with no
  // variant made.
  bool SameValue(const TField& field, TRowRef row) const;

  // Order, ranges and lookup.
  const std::string& IndexFieldNames() const;
  // Raises EDatabaseError for a name that is no field. Lifts the range; moves to the first row.
  void SetIndexFieldNames(std::string_view names);
  // Restricts the rows to those whose leading index fields equal `start`.
  // REQUIRES start == end element-wise (the only form used); an index with at least
  // start.size() fields (else EDatabaseError). Moves to the first row of the range.
  void SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end);
  void CancelRange();
  // True, and that row current, when a row inside the range has `keyValues` as its leading
  // index fields (the first such row in index order); false leaves the cursor where it was.
  bool FindKey(const std::vector<Variant>& keyValues);

 protected:
  // Storage, index and cursor; defined in the implementation.
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;

 private:
  friend class TField;
  friend class TRowAppender;
  TFieldDefs FFieldDefs;
};

// Appends rows straight into a dataset's storage, for a loader whose values already have the
// fields' types (a database driver filling a result). Each Set... has the effect of the
// field's SetAs... of the same name on an appended row, converting the same way when the field
// is of another type; the rows take their places in the order once, after Finish, which moves
// to the first row (the order is built by its first use, as after setting IndexFieldNames).
// Until Finish the dataset must not be used otherwise.
// An appender destroyed unfinished (a load that failed half way) drops the rows it appended,
// leaving the dataset as it was.
// Costs: O(1) per cell, no heap allocation for numbers and dates; the order O(n log n) with an
// index, O(n) without.
class ZK_API TRowAppender {
 public:
  // REQUIRES target active and not in edit or insert state (else EDatabaseError).
  explicit TRowAppender(TClientDataSet& target);
  ~TRowAppender();
  TRowAppender(const TRowAppender&) = delete;
  TRowAppender& operator=(const TRowAppender&) = delete;

  // Starts a new row with every cell null.
  void NewRow();
  // REQUIRES a row started by NewRow; 0 <= col < FieldCount().
  void SetInteger(int col, int64_t value);
  void SetBoolean(int col, bool value);
  void SetFloat(int col, double value);
  void SetCurrency(int col, Currency value);
  void SetDateTime(int col, TDateTime value);
  void SetString(int col, std::string_view value);
  void SetVariant(int col, const Variant& value);
  // Every cell of `row` of `source` into the row just started (texts are copied). REQUIRES a
  // row started by NewRow and not written yet, and `source` with the same field types, in the
  // same order (else EDatabaseError).
  void CopyRow(const TClientDataSet& source, TClientDataSet::TRowRef row);
  void Finish();

 private:
  void PutBits(int col, uint64_t bits);

  TClientDataSet::TImpl& FImpl;
  TClientDataSet& FTarget;
  uint32_t FFirstRow = 0;
  uint32_t FRow = 0;
  uint64_t* FCells = nullptr;  // the cells of row FRow
  uint64_t* FNulls = nullptr;  // its null bitmap
  bool FFinished = false;
};

// Converts `object` to T with a class check, taking ownership: EInvalidCast
// "Invalid class typecast" when it is not a T. A null pointer stays null.
template <class T>
std::unique_ptr<T> CheckedCast(std::unique_ptr<TClientDataSet> object);

}  // namespace zk

#include "platform/dataset/ClientDataSetCast.inl"
