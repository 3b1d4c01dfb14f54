// The configuration reader and the table loader on real files: short files, failed reads,
// capacities, the composed paths and the bounded string fields.
#include <gtest/gtest.h>

#include <cerrno>

#include "hostdata/hostdata.h"
#include "platform/dos_file.h"
#include "platform/failure.h"
#include "platform/guarded_files.h"
#include "platform/text_output.h"
#include "tests/fixture/board.h"

using fixture::Bytes;
using fixture::ChangeDir;
using fixture::TempTree;
using namespace hostdata;

namespace {

// Fills each record with its own number, counted from 1, so one byte of a loaded record tells
// which it is. The numbers repeat once they pass 255.
Bytes records(size_t n, size_t size) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) {
    Bytes r(size, static_cast<uint8_t>(i + 1));
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// The records loaded stop at the capacity; the records the file holds are counted all the same.
TEST(LoadTable, CountsWholeRecordsUpToTheCapacity) {
  TempTree tree;
  ChangeDir in(tree.root());
  struct Case {
    size_t bytes, capacity, count, in_file;
  } cases[] = {{130, 64, 2, 2},        {70 * 63, 64, 64, 70},     {0, 64, 0, 0},
               {62, 64, 0, 0},         {64 * 63, 64, 64, 64},     {64 * 63 + 62, 64, 64, 64},
               {65 * 63 + 1, 64, 64, 65}};
  for (const Case& c : cases) {
    // Makes one record more than the whole ones and cuts the data to length. For 64 * 63 + 62
    // bytes that is 65 records cut to 4094 bytes: 64 whole ones and a tail of 62 bytes, which must
    // not be counted.
    Bytes data = records(c.bytes / 63 + 1, 63);
    data.resize(c.bytes);
    tree.write("DATA/SUBS.DAT", data);
    Table t;
    platform::Failure failed;
    ASSERT_TRUE(load_table("DATA\\", "SUBS.DAT", 63, c.capacity, t, failed)) << c.bytes;
    EXPECT_EQ(t.count, c.count) << c.bytes;
    EXPECT_EQ(t.records_in_file, c.in_file) << c.bytes;
    // The buffer is sized by the capacity and not by the file: 63 * 64 = 4032 bytes even when the
    // file is empty.
    EXPECT_EQ(t.bytes.size(), 63 * c.capacity);
    if (c.count == 64) {
      EXPECT_EQ(t.record(63)[0], 64);  // record 64 is the last one seen
    }
  }
}

TEST(LoadTable, FailureNamesTheComposedPathWithoutAddingASeparator) {
  TempTree tree;
  ChangeDir in(tree.root());
  Table t;
  platform::Failure failed;
  // The directory has no trailing backslash, so the two names run together as DATASUBS.DAT.
  // Whoever passes a directory must end it with its separator.
  EXPECT_FALSE(load_table("C:\\BBS\\DATA", "SUBS.DAT", 63, 64, t, failed));
  EXPECT_EQ(failed.file, "C:\\BBS\\DATASUBS.DAT");
  EXPECT_EQ(t.count, 0u);

  HostConfig cfg;
  // Cleared so that an ENOENT left by the load above cannot pass for the reason of this one.
  errno = 0;
  EXPECT_FALSE(load_config(cfg, failed));
  EXPECT_EQ(failed.file, "CONFIG.DAT");
  EXPECT_EQ(failed.error, ENOENT) << "the open's reason, for the line on standard error";
  tree.mkdir("DATA/SUBS.DAT");
  EXPECT_FALSE(load_table("DATA\\", "SUBS.DAT", 63, 64, t, failed));
  EXPECT_EQ(failed.error, EISDIR);
  // On Linux a plain read-only open of a directory succeeds, so this EISDIR has to come from a
  // check beyond the open itself.
  EXPECT_FALSE(load_table("DATA\\", "SUBS.DAT", 63, 64, t, failed, Opening::read_only));
  EXPECT_EQ(failed.error, EISDIR);
}

// A read that fails is no short file: the load fails with the read's reason, about the file, and
// keeps no record; for every opening, and for CONFIG.DAT as for a table. The same files load
// when the read goes through.
TEST(LoadTable, AReadThatFailsIsAFailureNotAnEmptyTable) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("CONFIG.DAT", fixture::config_dat("MSGS\\", "DATA\\", "X"));
  tree.write("DATA/SUBS.DAT", records(3, 63));
  platform::set_file_op_hook([](platform::FileOp op) { return op != platform::FileOp::read; });
  for (Opening opening : {Opening::read_write, Opening::read_only}) {
    HostConfig cfg;
    Table t;
    platform::Failure failed;
    EXPECT_FALSE(load_config(cfg, failed, opening));
    EXPECT_EQ(failed.file, "CONFIG.DAT");
    EXPECT_EQ(failed.error, EIO);
    EXPECT_EQ(data_directory(cfg), "");
    failed = {};
    EXPECT_FALSE(load_table("DATA\\", "SUBS.DAT", 63, kEveryRecord, t, failed, opening));
    EXPECT_EQ(platform::failure_text(failed), "DATA\\SUBS.DAT (DATA/SUBS.DAT): Input/output error");
    EXPECT_EQ(t.count, 0u);
    EXPECT_TRUE(t.bytes.empty());
  }
  platform::set_file_op_hook(nullptr);
  HostConfig cfg;
  Table t;
  platform::Failure failed;
  ASSERT_TRUE(load_config(cfg, failed));
  ASSERT_TRUE(load_table("DATA\\", "SUBS.DAT", 63, kEveryRecord, t, failed));
  EXPECT_EQ(t.count, 3u);
}

// A CONFIG.DAT that is not in the current directory: the reason says where the programs run. One
// that is there but cannot be opened says only why.
TEST(LoadConfig, NoneHereSaysWhereTheProgramsRun) {
  TempTree tree;
  ChangeDir in(tree.root());
  HostConfig cfg;
  platform::Failure failed;
  for (Opening opening : {Opening::read_write, Opening::read_only}) {
    EXPECT_FALSE(load_config(cfg, failed, opening));
    EXPECT_EQ(platform::failure_text(failed),
              "CONFIG.DAT: No such file or directory (run it from the BBS's main directory, the "
              "one that holds CONFIG.DAT)");
  }
  tree.mkdir("CONFIG.DAT");
  EXPECT_FALSE(load_config(cfg, failed));
  EXPECT_EQ(platform::failure_text(failed), "CONFIG.DAT: Is a directory");
}

TEST(LoadTable, FilesLoadedAndTheBbsDirectoriesAreGuarded) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("CONFIG.DAT", fixture::config_dat("MSGS\\", "DATA\\", "X"));
  // ELSEWHERE is neither configured directory, so this file can be guarded only through having
  // been loaded. GENERAL.DAT below is the reverse: it is not loaded, and guard_bbs_files has to
  // cover it.
  tree.write("ELSEWHERE/SUBS.DAT", "");
  tree.write("MSGS/GENERAL.DAT", "blocks");
  // The guarded files are shared by the whole process, so the list is cleared before and after, to
  // keep this test and others apart.
  platform::clear_guarded_files();
  HostConfig cfg;
  Table t;
  platform::Failure failed;
  ASSERT_TRUE(load_config(cfg, failed));
  ASSERT_TRUE(load_table("ELSEWHERE\\", "SUBS.DAT", 63, 64, t, failed));
  guard_bbs_files(cfg);
  // Two of the names differ in case from the files on disk, so the guard must hold for any
  // spelling that DOS would take as the same file.
  for (const char* name : {"config.dat", "ELSEWHERE\\SUBS.DAT", "msgs\\general.dat"}) {
    platform::TextOutput out = platform::open_text_output(name);
    EXPECT_FALSE(out.is_open()) << name;
    ASSERT_TRUE(out.failure()) << name;
    // Compares just the 13 characters that the reasons have in common; what follows may differ
    // from file to file.
    EXPECT_EQ(platform::failure_reason(*out.failure()).substr(0, 13), "refused: it i") << name;
  }
  platform::clear_guarded_files();
}

TEST(LoadConfig, ShortFileLeavesTheTailZeroAndStringsEndAtTheRecord) {
  TempTree tree;
  ChangeDir in(tree.root());
  Bytes cfg = fixture::config_dat("MSGS\\", "DATA\\", "");
  cfg.resize(500);  // ends before the system name
  tree.write("config.dat", cfg);
  HostConfig c;
  platform::Failure failed;
  ASSERT_TRUE(load_config(c, failed));
  EXPECT_EQ(message_directory(c), "MSGS\\");
  EXPECT_EQ(data_directory(c), "DATA\\");
  EXPECT_EQ(system_name(c), "");

  // The name then runs from its offset to the end of the record, and its length is the difference
  // of the two. The same HostConfig is loaded again, so the zero tail of the short file must be
  // overwritten.
  Bytes full(kConfigSize, 'N');  // no NUL anywhere
  tree.write("config.dat", full);
  ASSERT_TRUE(load_config(c, failed));
  EXPECT_EQ(system_name(c).size(), kConfigSize - kCfgSystemName);
}

TEST(SubBoardFields, RawValuesAndBoundedStrings) {
  // 200, 255 and 0x8000 have their top bit set, so a reader that took these fields as signed would
  // return negative numbers.
  fixture::Sub s{.name = "General", .filename = "GENERAL", .read_sl = 200, .post_sl = 255,
                 .min_age = 18, .max_msgs = 0x8000, .ar = 0x0005, .storage_type = 1};
  Bytes rec = fixture::sub_record(s);
  EXPECT_EQ(sub_name(rec), "General");
  EXPECT_EQ(sub_file_name(rec), "GENERAL");
  EXPECT_EQ(sub_read_sl(rec), 200);
  EXPECT_EQ(sub_post_sl(rec), 255);
  EXPECT_EQ(sub_min_age(rec), 18);
  EXPECT_EQ(sub_max_msgs(rec), 0x8000);
  EXPECT_EQ(sub_ar(rec), 0x0005);
  EXPECT_EQ(sub_storage_type(rec), 1);

  // A file name without its NUL stops before the read SL; a 63-byte name runs to the record's end.
  for (size_t i = 41; i < 51; ++i) rec[i] = 'F';
  EXPECT_EQ(sub_file_name(rec), "FFFFFFFFFF");
  Bytes full(63, 'X');
  EXPECT_EQ(sub_name(full).size(), 63u);
}

}  // namespace
