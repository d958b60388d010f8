#pragma once

#include <memory>
#include <vector>

#include "host/data/Connection.h"
#include "platform/dataset/ClientDataSet.h"

namespace zk {

// The host's client dataset: a TClientDataSet that remembers the prepared statement that
// filled it, so that RefreshSQL re-executes that statement with new values (no new statement,
// no new dataset).
class ZK_API TzkClientDataSet : public TClientDataSet {
 public:
  TzkClientDataSet();
  ~TzkClientDataSet() override;

  // The statement that filled this dataset, or null for a dataset built in memory.
  TzkStatement* Statement() const { return FStatement.get(); }
  void SetStatement(std::shared_ptr<TzkStatement> statement) { FStatement = std::move(statement); }

 private:
  std::shared_ptr<TzkStatement> FStatement;
};

}  // namespace zk
