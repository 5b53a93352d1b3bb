#include "replace/replacement_batch.h"

#include <gtest/gtest.h>

#include "host/host.h"
#include "support/failure_of.h"
#include "support/host_fixture.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;
using testing::read_file;
using testing::write_file;

class ReplacementBatchTest : public testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host->drives().change_directory(kAnyAddress, "DATA");
  }
  std::string data(const std::string& name = "") { return c_root / ("BBS/DATA/" + name); }
  void put_pair(const std::string& base) {
    write_file(data(base + ".dat"), "old " + base);
    write_file(data(base + ".NEW"), "new " + base);
  }
};

TEST_F(ReplacementBatchTest, ReplacesOverTheOriginalKeepingItsSpelling) {
  put_pair("users");
  ReplacementBatch& batch = host->replacements();
  batch.replace_file(kAnyAddress, "USERS.NEW", "USERS.DAT");
  batch.sync_replaced_directories(kAnyAddress);
  EXPECT_EQ(read_file(data("users.dat")), "new users");
  EXPECT_EQ(testing::names_in(data()), std::vector<std::string>{"users.dat"});
  EXPECT_EQ(failure_of([&] { batch.replace_file(ErrorAddress{830}, "USERS.NEW", "USERS.DAT"); }),
            (testing::Raised{53, 830}));
}

TEST_F(ReplacementBatchTest, AGroupIsRenamedWhenFullTheRestAtTheEnd) {
  ReplacementBatch& batch = host->replacements();
  const std::size_t files = batch.group_size() + 1;
  for (std::size_t i = 0; i < files; ++i) put_pair("F" + std::to_string(i));
  for (std::size_t i = 0; i + 1 < batch.group_size(); ++i) {
    std::string base = "F" + std::to_string(i);
    batch.replace_file(kAnyAddress, base + ".NEW", base + ".DAT");
  }
  EXPECT_EQ(read_file(data("F0.dat")), "old F0") << "renamed before its group was full";
  for (std::size_t i = batch.group_size() - 1; i < files; ++i) {
    std::string base = "F" + std::to_string(i);
    batch.replace_file(kAnyAddress, base + ".NEW", base + ".DAT");
  }
  EXPECT_EQ(read_file(data("F0.dat")), "new F0");
  std::string last = "F" + std::to_string(files - 1);
  EXPECT_EQ(read_file(data(last + ".dat")), "old " + last);
  batch.sync_replaced_directories(kAnyAddress);
  for (std::size_t i = 0; i < files; ++i) {
    std::string base = "F" + std::to_string(i);
    EXPECT_EQ(read_file(data(base + ".dat")), "new " + base);
  }
  EXPECT_EQ(testing::names_in(data()).size(), files);
}

TEST_F(ReplacementBatchTest, AnOriginalChangedWhileItsReplacementWaitsIsLeftAsItWasChanged) {
  put_pair("users");
  put_pair("nodes");
  ReplacementBatch& batch = host->replacements();
  batch.replace_file(kAnyAddress, "USERS.NEW", "USERS.DAT");
  batch.replace_file(kAnyAddress, "NODES.NEW", "NODES.DAT");
  write_file(data("users.dat"), "old users, and what another program added");
  batch.sync_replaced_directories(kAnyAddress);
  EXPECT_EQ(read_file(data("users.dat")), "old users, and what another program added");
  EXPECT_EQ(read_file(data("nodes.dat")), "new nodes");
  EXPECT_EQ(testing::names_in(data()), (std::vector<std::string>{"nodes.dat", "users.dat"}));
  EXPECT_EQ(batch.take_changed(), std::vector<Bytes>{"USERS.DAT"});
  EXPECT_TRUE(batch.take_changed().empty());
}

}  // namespace
}  // namespace renumbra
