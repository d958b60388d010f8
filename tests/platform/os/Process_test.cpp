// The files and streams of platform/os/Process.h, on the system the test runs on.

#include "platform/os/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Devices.h"

namespace zk::os {
namespace {

struct TClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TClose>;

TEST(OsFiles, AScratchFileReadsBackAtAnyOffsetFromSeveralThreads) {
  TFile file(OpenTempFile());
  ASSERT_NE(file, nullptr);
  std::string bytes;
  for (int i = 0; i < 200000; ++i)
    bytes.push_back(static_cast<char>(i % 251));
  bytes += "\r\n\n\x1a";  // bytes as they are: no line ends translated, no end-of-file mark
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
  ASSERT_EQ(std::fflush(file.get()), 0);
  EXPECT_EQ(FilePosition(file.get()), static_cast<int64_t>(bytes.size()));

  struct Case {
    uint64_t offset;
    size_t size;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {0, 10, 10}, {123457, 5000, 5000}, {bytes.size() - 4, 100, 4}, {bytes.size(), 10, 0},
      {bytes.size() + 100, 10, 0}};
  std::vector<std::thread> readers;
  std::vector<int> wrong(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    readers.emplace_back([&, i] {
      const Case& c = cases[i];
      for (int round = 0; round < 50; ++round) {
        std::string out(c.size, '\0');
        const size_t got = ReadFileAt(file.get(), c.offset, out.data(), c.size);
        if (got != c.expected || out.substr(0, got) != bytes.substr(std::min<size_t>(c.offset, bytes.size()), got)) {
          ++wrong[i];
        }
      }
    });
  }
  for (auto& r : readers)
    r.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("offset " + std::to_string(cases[i].offset));
    EXPECT_EQ(wrong[i], 0);
  }
  // The stream itself reads from its start as written.
  ASSERT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
  std::string again(bytes.size(), '\0');
  EXPECT_EQ(std::fread(again.data(), 1, again.size(), file.get()), bytes.size());
  EXPECT_EQ(again, bytes);
}

TEST(OsFiles, ANullDeviceIsNoTerminal) {
  // What discards output is a character device, yet no terminal: no progress bar drawn there.
  TFile null(std::fopen(test::NullDevicePath(), "wb"));
  ASSERT_NE(null, nullptr);
  EXPECT_FALSE(IsTerminal(null.get()));
  EXPECT_FALSE(IsRegularFile(null.get()));
}

}  // namespace
}  // namespace zk::os
