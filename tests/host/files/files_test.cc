/*
 * Exercises FileTable on real files in a temporary directory: reading lines and fields, binary
 * reading and writing, the error numbers of failed opens, passing a file record by record, and
 * making a replacement for a file. An open ties a file number to a file until close_file() or
 * discard(), and the other calls name the file by that number, so a test must release a number
 * before it opens it again. Names go through the drive table, which finds them without regard to
 * letter case.
 */
#include "host/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <optional>

#include "support/drive_table.h"
#include "support/failure_of.h"
#include "support/temp_dir.h"

namespace renumbra {
namespace {

using testing::file_number;
using testing::kAnyAddress;

using testing::failure_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest()
      : drives(testing::drive_table({{"RENUMBRA_DRIVE_C", root.path()}}, root.path())),
        files(os::native_file_system(), drives) {}

  // The order matters: the drive table is built from root and the file table from drives, and they
  // are destroyed the other way round.
  TempDir root;
  DriveTable drives;
  FileTable files;
};

TEST_F(FilesTest, ReadLineEndsAtCarriageReturnAndSkipsTheLineFeedsAfterIt) {
  write_file(root / "LIST.TMP", Bytes("one\r\ntwo\r\n\n\nthree\nstill three\rfour\n\rkept\r\x1a"
                                      "after mark"));
  files.open_input(kAnyAddress, file_number(1), "list.tmp");
  std::vector<Bytes> lines;
  while (!files.at_end(kAnyAddress, file_number(1)))
    lines.push_back(files.read_line(kAnyAddress, file_number(1)));
  // A line feed inside a line is kept, as in three, and a carriage return straight after a line
  // feed is text too, as in four. The 0x1A byte ends the file, so what follows it is never read
  // and another read raises 62.
  EXPECT_EQ(lines, (std::vector<Bytes>{"one", "two", "three\nstill three", "four\n\rkept"}));
  EXPECT_EQ(failure_of([&] { files.read_line(kAnyAddress, file_number(1)); }).number, 62);
}

TEST_F(FilesTest, ReadLineSplitsLinesOfMoreThan255Bytes) {
  write_file(root / "LONG.TMP", Bytes(300, 'x') + "\r\nlast");
  files.open_input(kAnyAddress, file_number(1), "LONG.TMP");
  // The cut at 255 loses nothing: the other 45 bytes come as the next line, and the CR LF after
  // them ends that line without giving an empty one.
  EXPECT_EQ(files.read_line(kAnyAddress, file_number(1)), Bytes(255, 'x'));
  EXPECT_EQ(files.read_line(kAnyAddress, file_number(1)), Bytes(45, 'x'));
  EXPECT_EQ(files.read_line(kAnyAddress, file_number(1)), "last");
  EXPECT_TRUE(files.at_end(kAnyAddress, file_number(1)));
}

TEST_F(FilesTest, ReadFieldTakesOneTextField) {
  static const struct {
    Bytes content;
    Bytes field;
  } cases[] = {
      {"C:\\BBS\r\n", "C:\\BBS"}, {"   C:\\BBS\r\n", "C:\\BBS"}, {"\"C:\\A,B\"\r\n", "C:\\A,B"},
      {"C:\\A,B\r\n", "C:\\A"},   {"C:\\A B \r\n", "C:\\A B "},  {"\r\n", ""},
      {"\tC:\\X\n", "\tC:\\X"},   {"C:\\NO END", "C:\\NO END"},  {Bytes(300, 'y'), Bytes(255, 'y')},
  };
  // Leading blanks are skipped but a tab is not, and trailing blanks are kept. A comma ends a
  // field unless it is quoted, and the quotes are taken off. A field also ends at 255 bytes or at
  // the end of the file.
  for (const auto& c : cases) {
    write_file(root / "CURRENT.TMP", c.content);
    files.open_input(kAnyAddress, file_number(9), "current.tmp");
    EXPECT_EQ(files.read_field(kAnyAddress, file_number(9)), c.field) << c.content;
    files.close_file(kAnyAddress, file_number(9));
  }
  // Here the file ends before a field begins, which raises 62; a bare CR LF, as above, is an empty
  // field instead.
  for (Bytes content : {Bytes(), Bytes("   "), Bytes("\x1a")}) {
    write_file(root / "CURRENT.TMP", content);
    files.open_input(kAnyAddress, file_number(9), "CURRENT.TMP");
    EXPECT_EQ(failure_of([&] { files.read_field(kAnyAddress, file_number(9)); }).number, 62)
        << content;
    files.close_file(kAnyAddress, file_number(9));
  }
}

TEST_F(FilesTest, OpensFailWithTheHostsErrorNumbers) {
  testing::make_directory(root / "SUB.DAT");
  write_file(root / "LOCKED.DAT", "x");
  chmod((root / "LOCKED.DAT").c_str(), 0444);
  // Root may write to a file whatever its permission bits, so the check on the read-only file
  // would fail for that user.
  bool root_user = geteuid() == 0;
  // Number 1 stays open through the whole test: the table needs a number in use, and read_bytes()
  // below needs a file open for text input.
  files.open_input(kAnyAddress, file_number(1), "LOCKED.DAT");
  static const struct {
    const char* name;
    int number;
    Bytes file;
    BinaryAccess access;
    bool input;
    int error;
  } cases[] = {
      {"missing file", 2, "NONE.DAT", BinaryAccess::kReadWrite, true, 53},
      {"missing directory", 2, "NODIR\\X.DAT", BinaryAccess::kReadWrite, true, 76},
      {"a directory", 2, "SUB.DAT", BinaryAccess::kReadWrite, false, 75},
      {"a directory for input", 2, "SUB.DAT", BinaryAccess::kReadWrite, true, 75},
      {"empty name", 2, "", BinaryAccess::kReadWrite, true, 64},
      {"number in use", 1, "OTHER.DAT", BinaryAccess::kReadWrite, false, 55},
      {"missing, must exist", 2, "NONE.DAT", BinaryAccess::kReadWriteExisting, false, 53},
      {"missing, read only", 2, "NONE.DAT", BinaryAccess::kReadOnly, false, 53},
      {"no such number", 99, "X.DAT", BinaryAccess::kReadWrite, false, 5},
  };
  // The access counts just where input is false. A file missing from a directory that exists gives
  // 53, a missing directory 76.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] {
                if (c.input) {
                  files.open_input(kAnyAddress, file_number(c.number), c.file);
                } else {
                  files.open_binary(kAnyAddress, file_number(c.number), c.file, c.access);
                }
              }).number,
              c.error)
        << c.name;
  }
  if (!root_user) {
    EXPECT_EQ(failure_of([&] {
                files.open_binary(kAnyAddress, file_number(2), "LOCKED.DAT",
                                  BinaryAccess::kReadWrite);
              }).number,
              75);
  }
  // None of the refused opens may have made the file.
  EXPECT_FALSE(testing::exists(root / "NONE.DAT"));
  Bytes scratch;
  // Number 1 is open, but for text input, so a binary read is refused with 54, the same number as
  // for a file that is not open.
  EXPECT_EQ(failure_of([&] { files.read_bytes(kAnyAddress, file_number(1), 4, scratch); }).number,
            54);
  EXPECT_EQ(failure_of([&] { files.read_line(kAnyAddress, file_number(7)); }).number, 54);
  files.close_file(kAnyAddress, file_number(7));  // not open: nothing happens
}

// The directory is read once; another program may remove or rename a file after that. The
// open finds out: a removed file is not found, a renamed one is found under its new spelling.
TEST_F(FilesTest, AnOpenFindsWhatChangedSinceTheDirectoryWasRead) {
  write_file(root / "GONE.DAT", "gone");
  write_file(root / "users.dat", "users");
  files.open_input(kAnyAddress, file_number(1), "GONE.DAT");  // the directory is read now
  files.close_file(kAnyAddress, file_number(1));
  // Both changes go round the drive table, which still holds the directory as it was read for the
  // open above.
  ASSERT_EQ(std::remove((root / "GONE.DAT").c_str()), 0);
  ASSERT_EQ(std::rename((root / "users.dat").c_str(), (root / "Users.Dat").c_str()), 0);
  for (BinaryAccess access : {BinaryAccess::kReadWriteExisting, BinaryAccess::kReadOnly}) {
    EXPECT_EQ(failure_of([&] {
                files.open_binary(kAnyAddress, file_number(2), "GONE.DAT", access);
              }).number,
              53);
    files.open_binary(kAnyAddress, file_number(2), "USERS.DAT", access);
    Bytes read;
    files.read_bytes(kAnyAddress, file_number(2), 5, read);
    EXPECT_EQ(read, "users");
    files.close_file(kAnyAddress, file_number(2));
  }
  // An open that trusted the old names could have made GONE.DAT or a second users file; one name
  // must be left.
  EXPECT_EQ(testing::names_in(root.path()), (std::vector<std::string>{"Users.Dat"}));
}

TEST_F(FilesTest, BinaryModeReadsAndWritesAtThePosition) {
  write_file(root / "DATA.DAT", Bytes(5000, 'd'));
  files.open_binary(kAnyAddress, file_number(2), "data.dat", BinaryAccess::kReadWriteExisting);
  files.open_binary(kAnyAddress, file_number(3), "data.new", BinaryAccess::kReadWriteEmptied);
  Bytes chunk;
  std::size_t total = 0;
  // An empty chunk marks the end, not a short one: 5000 bytes are 27 chunks of 181 and a last one
  // of 113.
  for (files.read_bytes(kAnyAddress, file_number(2), 181, chunk); !chunk.empty();
       files.read_bytes(kAnyAddress, file_number(2), 181, chunk)) {
    total += chunk.size();
    files.write_bytes(kAnyAddress, file_number(3), chunk);
  }
  EXPECT_EQ(total, 5000u);
  files.close_file(kAnyAddress, file_number(3));
  files.close_file(kAnyAddress, file_number(2));
  // The new file keeps the spelling it was given after upper-casing.
  EXPECT_EQ(read_file(root / "DATA.NEW"), Bytes(5000, 'd'));
  // A kept file is neither emptied nor changed by opening it.
  files.open_binary(kAnyAddress, file_number(1), "DATA.DAT", BinaryAccess::kReadWrite);
  files.write_bytes(kAnyAddress, file_number(1), "XY");
  // Reading and writing share one position: after the two bytes written, the read takes bytes 2 to
  // 4, and the file then begins XYdddd.
  files.read_bytes(kAnyAddress, file_number(1), 3, chunk);
  EXPECT_EQ(chunk, "ddd");
  files.close_file(kAnyAddress, file_number(1));
  EXPECT_EQ(read_file(root / "DATA.DAT").substr(0, 6), "XYdddd");
  // Emptied means emptied.
  files.open_binary(kAnyAddress, file_number(3), "DATA.NEW", BinaryAccess::kReadWriteEmptied);
  files.close_file(kAnyAddress, file_number(3));
  EXPECT_EQ(read_file(root / "DATA.NEW"), "");
}

// Records of a file several buffers long, whose length is no multiple of the record size: each
// record is handed over whole and once, in order, and what is changed in place is what is written.
TEST_F(FilesTest, PassRecordsChangesEachRecordInPlaceAndWritesIt) {
  constexpr std::size_t kRecord = 181;
  // The last record is a short one of 60 bytes, so the file has 905,060 bytes in 5001 records.
  constexpr std::size_t kLength = 5000 * kRecord + 60;
  Bytes original;
  // 251 and 181 have no common factor, so neighbouring records begin with different bytes, and a
  // record that is skipped, repeated or out of order shows up in the comparison.
  for (std::size_t i = 0; i < kLength; ++i) original += static_cast<char>(i % 251);
  write_file(root / "BIG.DAT", original);
  Bytes expected = original;
  // The short record is marked too, at offset 905,000.
  for (std::size_t at = 0; at < kLength; at += kRecord) expected[at] = 'R';
  struct Case {
    const char* name;
    bool companion;
  } cases[] = {{"written into a companion", true}, {"a dry run writes nothing", false}};
  for (const Case& c : cases) {
    files.open_binary(kAnyAddress, file_number(2), "BIG.DAT", BinaryAccess::kReadWriteExisting);
    // Left empty, it tells pass_records() to write nothing, though the step still sees and changes
    // each record.
    std::optional<FileNumber> into;
    if (c.companion) {
      files.open_binary(kAnyAddress, file_number(3), "BIG.NEW", BinaryAccess::kReadWriteEmptied);
      into = file_number(3);
    }
    std::size_t seen = 0;
    files.pass_records(
        kAnyAddress, file_number(2), kAnyAddress, into, kRecord, [&](ByteView record) {
          // substr() stops at the end of the text, so the last comparison demands a record of
          // exactly 60 bytes.
          EXPECT_EQ(Bytes(record.data(), record.size()), original.substr(seen, kRecord)) << c.name;
          seen += record.size();
          // The view lets the step change the bytes that will be written; BIG.DAT itself must stay
          // as it was, which is checked below.
          record[0] = 'R';
        });
    EXPECT_EQ(seen, kLength) << c.name;
    // In the dry run number 3 was never opened, and closing such a number does nothing.
    files.close_file(kAnyAddress, file_number(3));
    files.close_file(kAnyAddress, file_number(2));
    EXPECT_EQ(read_file(root / "BIG.DAT"), original) << c.name;
    if (c.companion) {
      EXPECT_EQ(read_file(root / "BIG.NEW"), expected) << c.name;
    }
  }
  // A companion the step makes only at a record far into the file (past the first buffer) gets
  // the bytes before it as they are, then the records as changed.
  files.open_binary(kAnyAddress, file_number(2), "BIG.DAT", BinaryAccess::kReadWriteExisting);
  // Record 2000 begins at byte 362,000.
  constexpr std::size_t kFirstChange = 2000 * kRecord;
  std::size_t passed = 0;
  // Number 3 is named here but not open yet; the step opens it when it reaches the first record to
  // change.
  files.pass_records(kAnyAddress, file_number(2), kAnyAddress, file_number(3), kRecord,
                     [&](ByteView record) {
                       // passed is the offset of the record at hand, because it grows after the
                       // record is dealt with. The open therefore comes before the change to the
                       // same record, and the 362,000 bytes before it must still reach the new
                       // file.
                       if (passed == kFirstChange) {
                         files.open_binary(kAnyAddress, file_number(3), "LATE.NEW",
                                           BinaryAccess::kReadWriteEmptied);
                       }
                       if (passed >= kFirstChange) record[0] = 'R';
                       passed += record.size();
                     });
  files.close_file(kAnyAddress, file_number(3));
  files.close_file(kAnyAddress, file_number(2));
  EXPECT_TRUE(read_file(root / "LATE.NEW") ==
              original.substr(0, kFirstChange) + expected.substr(kFirstChange));
  // What the step raises ends the pass: the buffer it was in is not written.
  files.open_binary(kAnyAddress, file_number(2), "BIG.DAT", BinaryAccess::kReadWriteExisting);
  files.open_binary(kAnyAddress, file_number(3), "BIG.NEW", BinaryAccess::kReadWriteEmptied);
  std::size_t seen = 0;
  EXPECT_EQ(failure_of([&] {
              files.pass_records(kAnyAddress, file_number(2), kAnyAddress, file_number(3), kRecord,
                                 [&](ByteView record) {
                                   // Just the last record is shorter than 181 bytes, so the step
                                   // accepts 5000 records and then throws.
                                   if (record.size() < kRecord) {
                                     throw Failure(kArgumentNotAccepted, kAnyAddress, "short");
                                   }
                                   seen += record.size();
                                 });
            }).number,
            5);
  // The throw comes before the addition, so the 60 bytes of the refused record are not counted.
  EXPECT_EQ(seen, kLength - 60);
  files.discard(kAnyAddress, file_number(3));
  files.close_file(kAnyAddress, file_number(2));
}

// A replacement may hold the copy of a file that some users may not read: it starts private,
// whatever the mode and the attributes of its file, and gets the file's mode once written.
TEST_F(FilesTest, AReplacementStartsPrivateAndTakesItsFilesModeOnceWritten) {
  struct Case {
    const char* name;
    unsigned mode;
    bool attribute;
  } cases[] = {{"A", 0644, false},
               {"B", 0755, false},
               {"C", 0666, false},
               {"D", 0640, false},
               {"E", 0644, true}};
  // The mask belongs to the whole process and would hide the modes asked for: under 022 a file
  // made with 0666 would show 0644. It is put back at the end of the test.
  mode_t was = umask(0);
  for (const Case& c : cases) {
    std::string data = root / (std::string(c.name) + ".DAT");
    write_file(data, "x");
    chmod(data.c_str(), c.mode);
    // Not all file systems take user attributes; where this one does not, the case is passed over
    // instead of failing.
    if (c.attribute && setxattr(data.c_str(), "user.renumbra", "kept", 4, 0) != 0) continue;
    files.open_binary(kAnyAddress, file_number(2), std::string(c.name) + ".DAT",
                      BinaryAccess::kReadWriteExisting);
    Bytes companion = std::string(c.name) + ".NEW";
    // The companion does not exist yet, so locate() is told to expect that.
    files.open_replacement(kAnyAddress, file_number(3), companion,
                           drives.locate(kAnyAddress, companion, Missing::kExpected),
                           file_number(2));
    std::string made = root / (std::string(c.name) + ".NEW");
    struct stat st {};
    EXPECT_EQ(stat(made.c_str(), &st), 0) << c.name;
    // The check comes before the first byte is written, when the file must already be closed to
    // other users. The mask 07777 drops the file type from the mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
    files.write_bytes(kAnyAddress, file_number(3), "y");
    // The order is the rule under test: contents first, then the mode, which may open the file to
    // others.
    files.take_attributes(kAnyAddress, file_number(3), file_number(2));
    EXPECT_EQ(stat(made.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    files.discard(kAnyAddress, file_number(3));
    files.close_file(kAnyAddress, file_number(2));
  }
  umask(was);
}

// The same copying of the mode, for a companion made with a plain open_binary() instead of
// open_replacement().
TEST_F(FilesTest, TakeAttributesCopiesPermissionBits) {
  write_file(root / "A.DAT", "a");
  chmod((root / "A.DAT").c_str(), 0640);
  files.open_binary(kAnyAddress, file_number(2), "A.DAT", BinaryAccess::kReadWriteExisting);
  files.open_binary(kAnyAddress, file_number(3), "A.NEW", BinaryAccess::kReadWriteEmptied);
  files.take_attributes(kAnyAddress, file_number(3), file_number(2));
  files.close_file(kAnyAddress, file_number(3));
  files.close_file(kAnyAddress, file_number(2));
  struct stat st {};
  // The mode is read by name after both files are closed, so it must have been set on the file
  // itself and have outlasted the close.
  ASSERT_EQ(stat((root / "A.NEW").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace renumbra
