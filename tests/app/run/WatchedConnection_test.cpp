// A run's watched connection is the connection it wraps, pipelines included: a run under a
// control (every print, every browser run) pipelines its lookups as a bare connection does,
// and a cancelled run's pipeline raises before it sends or reads.

#include "app/run/WatchedConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zk {
namespace {

struct TCounts {
  int Sent = 0;
  int Read = 0;
};

class TFakePipeline final : public TzkPipeline {
 public:
  explicit TFakePipeline(TCounts& counts) : FCounts(counts) {}
  void Send(const std::vector<Variant>&) override { ++FCounts.Sent; }
  void Flush() override {}
  size_t Pending() const override { return static_cast<size_t>(FCounts.Sent - FCounts.Read); }
  void Read(TClientDataSet&) override { ++FCounts.Read; }

 private:
  TCounts& FCounts;
};

// An engine that pipelines, or one that does not (`pipelines` false).
class TFakeConnection final : public TzkConnection {
 public:
  TFakeConnection(TCounts& counts, bool pipelines) : FCounts(counts), FPipelines(pipelines) {}
  std::string EngineName() const override { return "fake"; }
  std::unique_ptr<TzkStatement> Prepare(const std::string&) override { return nullptr; }
  void ExecuteScript(const std::string&) override {}
  void BeginReadOnlyTransaction() override {}
  void BeginTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  std::unique_ptr<TzkPipeline> OpenPipeline(const std::string&) override {
    if (!FPipelines) return nullptr;
    return std::make_unique<TFakePipeline>(FCounts);
  }

 private:
  TCounts& FCounts;
  bool FPipelines;
};

TEST(WatchedConnectionTest, PipelinesPassThroughAndStopWithTheRun) {
  TCounts counts;
  TRunControl control;
  {
    TWatchedConnection none(std::make_unique<TFakeConnection>(counts, false), control);
    EXPECT_EQ(none.OpenPipeline("select 1"), nullptr);
  }
  TWatchedConnection watched(std::make_unique<TFakeConnection>(counts, true), control);
  std::unique_ptr<TzkPipeline> pipeline = watched.OpenPipeline("select 1");
  ASSERT_NE(pipeline, nullptr);
  TClientDataSet target;
  pipeline->Send({});
  pipeline->Send({});
  pipeline->Flush();
  EXPECT_EQ(pipeline->Pending(), 2u);
  pipeline->Read(target);
  EXPECT_EQ(counts.Sent, 2);
  EXPECT_EQ(counts.Read, 1);

  control.Cancel("stopped");
  EXPECT_THROW(pipeline->Send({}), ERunCancelled);
  EXPECT_THROW(pipeline->Read(target), ERunCancelled);
  EXPECT_THROW(watched.OpenPipeline("select 1"), ERunCancelled);
  EXPECT_EQ(counts.Sent, 2);
  EXPECT_EQ(counts.Read, 1);
  control.End();
}

}  // namespace
}  // namespace zk
