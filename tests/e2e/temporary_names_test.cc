// The run's two temporary names, current.tmp in the main directory and renumbra.tmp in the data
// directory, whatever stands there already: only the name is replaced, nothing it leads to is
// ever written, and the run never waits on it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

// A run that hangs is killed after this long, and the case then reports what it saw.
constexpr const char* kBound = "60";
const Bytes kVictimBytes = "notes of the sysop, kept outside the installation\n";

// The run, ended by SIGKILL should it wait past the bound.
ProgramResult bounded_run(const Installation& bbs) {
  testing::ProgramRun run;
  run.input = "300\n400\n";
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  return testing::run_shell(std::string("exec timeout -s KILL ") + kBound + " " + RENUMBRA_BINARY,
                            run);
}

std::string seen(const ProgramResult& result) {
  return "\nexit " + std::to_string(result.exit_status) + "\nout:\n" + result.out + "\nerr:\n" +
         result.err;
}

TEST(TemporaryNames, WhatStandsAtATemporaryNameIsReplacedAsANameOnly) {
  static const struct {
    const char* kind;
    void (*make)(const std::string& name, const std::string& victim);
    bool victim_exists;  // a dangling link leads to a victim the run must not create
  } kinds[] = {
      {"symbolic link to a file outside",
       [](const std::string& name, const std::string& victim) {
         symlink(victim.c_str(), name.c_str());
       },
       true},
      {"dangling symbolic link",
       [](const std::string& name, const std::string& victim) {
         symlink(victim.c_str(), name.c_str());
       },
       false},
      {"hard link to a file outside",
       [](const std::string& name, const std::string& victim) {
         link(victim.c_str(), name.c_str());
       },
       true},
      {"named pipe",
       [](const std::string& name, const std::string&) { mkfifo(name.c_str(), 0644); }, true},
  };
  static const struct {
    const char* name;
    std::string (Installation::*directory)() const;
  } names[] = {{"current.tmp", &Installation::main}, {"renumbra.tmp", &Installation::data}};
  for (const auto& n : names) {
    for (const auto& k : kinds) {
      std::string label = std::string(n.name) + " as " + k.kind;
      Installation bbs;
      bbs.put_data("A.DAT", data_record(1, 300, 300));
      std::string victim = bbs.root() + "/victim";
      if (k.victim_exists) testing::write_file(victim, kVictimBytes);
      std::string name = (bbs.*n.directory)() + "/" + n.name;
      k.make(name, victim);
      ProgramResult result = bounded_run(bbs);
      EXPECT_EQ(result.exit_status, 0) << label << seen(result);
      EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400)) << label;
      struct stat st {};
      if (k.victim_exists) {
        EXPECT_EQ(testing::read_file(victim), kVictimBytes) << label;
        EXPECT_EQ(lstat(victim.c_str(), &st), 0) << label;
        EXPECT_EQ(st.st_nlink, 1u) << label << ": the victim's other name is left";
      } else {
        EXPECT_NE(lstat(victim.c_str(), &st), 0) << label << ": the run made the victim";
      }
      EXPECT_NE(lstat(name.c_str(), &st), 0) << label << ": the temporary name is left";
    }
  }
}

TEST(TemporaryNames, ADirectoryAtATemporaryNameIsRefused) {
  static const struct {
    const char* name;
    std::string (Installation::*directory)() const;
    const char* error_line;
  } cases[] = {
      {"current.tmp", &Installation::main, "Error  75  at Address  300 "},
      {"renumbra.tmp", &Installation::data, "Error  75  at Address  600 "},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    std::string name = (bbs.*c.directory)() + "/" + c.name;
    testing::make_directory(name);
    testing::write_file(name + "/inside", kVictimBytes);
    ProgramResult result = bounded_run(bbs);
    EXPECT_EQ(result.exit_status, 1) << c.name << seen(result);
    EXPECT_NE(result.out.find(c.error_line), Bytes::npos) << c.name << seen(result);
    EXPECT_NE(result.err.find(std::string(c.name) + " is a directory"), Bytes::npos)
        << c.name << seen(result);
    EXPECT_EQ(testing::read_file(name + "/inside"), kVictimBytes) << c.name;
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300)) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
