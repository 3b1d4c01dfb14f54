// The message store on real files: body names, reading chains (end marks, loops, short and damaged
// data files), block allocation and whole-block writes, body files of any length, the cached
// data-file opens, and the temporary data file's life (exclusive creation, table, completion).
// Bodies are made as the pack makes them: read from a body file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "packer/store/message_store.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::DataFile;
using fixture::TempTree;
using namespace packer;
using platform::FileOp;

namespace {

std::string text_of_length(size_t n, char seed = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 23);
  return s;
}

MessageRef make_ref(uint8_t type, uint32_t stored_as) {
  MessageRef ref{};
  set_ref_type(ref, type);
  set_ref_stored_as(ref, stored_as);
  return ref;
}

std::string text(const Body& body) {
  return std::string(reinterpret_cast<const char*>(body.buffer.get()), body.length);
}

class Store : public ::testing::Test {
 protected:
  Store() : in(tree.root()), store("MSGS\\") { tree.mkdir("MSGS"); }
  ~Store() override { store.close_data_files(); }

  Body read(const MessageRef& ref, std::string_view stem = "GENERAL") {
    StoreResult result;
    Body body = store.read_body(ref, stem, result, report);
    EXPECT_EQ(result, StoreResult::ok);
    return body;
  }
  // A body holding `text`, as the pack has it: read from a body file of its own (type 0, 0x7ffe).
  Body body_of(std::string_view text) {
    tree.write("MSGS/7ffe", std::string(text));
    StoreReport measured;
    StoreResult result;
    Body body = store.read_body(make_ref(0, 0x7ffe), "GENERAL", result, measured);
    EXPECT_EQ(body.state, BodyState::text);
    std::filesystem::remove(tree.path("MSGS/7ffe"));
    return body;
  }
  StoreResult write(Body body, MessageRef& ref, std::string_view stem = "GENERAL") {
    return store.write_body(std::move(body), ref, stem, report);
  }
  // The new data file completed and given a name, as the pack's finish renames it.
  // Its sum, taken from the bytes as they were written, is the file's as read back.
  void complete_as(const std::string& name) {
    std::string temp = store.new_data_file();
    packer::FileSum sum, read_back;
    ASSERT_EQ(store.complete_new_data_file(report, &sum), StoreResult::ok);
    ASSERT_FALSE(packer::file_sum(temp, read_back));
    EXPECT_TRUE(sum.present);
    EXPECT_EQ(sum, read_back);
    ASSERT_FALSE(platform::rename_file(temp, name));
  }

  TempTree tree;
  fixture::ChangeDir in;
  MessageStore store;
  StoreReport report;
};

TEST_F(Store, BodyFilesAreNamedByTheStoredAsNumberInHex) {
  EXPECT_EQ(store.body_path({0, 171}, "GENERAL"), "MSGS\\ab");
  EXPECT_EQ(store.body_path({1, 171}, "GENERAL"), "MSGS\\GENERAL\\ab");
  EXPECT_EQ(store.body_path({0, 0}, "GENERAL"), "MSGS\\0");
  EXPECT_EQ(store.body_path({0, 0xFFFFFFFFu}, "GENERAL"), "MSGS\\ffffffff");
}

TEST_F(Store, ChainsReadUpToTheEndMarkInTheirLastBlock) {
  DataFile df;
  fixture::put_chain(df, {5, 9}, text_of_length(611), 0x55);          // 0x1A at position 99
  fixture::put_chain(df, {20, 21}, text_of_length(1024, 'b'));         // no room for 0x1A
  fixture::put_chain(df, {30, 31}, text_of_length(512, 'c'));          // 0x1A starts block 31
  fixture::put_chain(df, {40, 41, 42}, text_of_length(1100, 'd'));
  df.table[42] = 40;                                                    // comes back to 40
  fixture::put_chain(df, {50}, "short", 0x77);
  df.table[50] = 3000;                                                  // 2048 and above ends it
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes(df));
  struct Case {
    uint16_t first;
    size_t length;
    size_t blocks;
    std::string text;
  } cases[] = {
      {5, 611, 2, text_of_length(611)},
      {20, 1024, 2, text_of_length(1024, 'b')},
      {30, 512, 2, text_of_length(512, 'c')},
      {40, 1100, 3, text_of_length(1100, 'd')},  // the loop ends the walk
      {50, 5, 1, "short"},
  };
  for (const Case& c : cases) {
    Body body = read(make_ref(2, c.first));
    ASSERT_EQ(body.state, BodyState::text) << c.first;
    EXPECT_EQ(body.length, c.length) << c.first;
    EXPECT_EQ(body.size, c.blocks * kBlockSize) << c.first;
    EXPECT_EQ(text(body), c.text) << c.first;
  }
  EXPECT_EQ(report.old_bytes, 0u);  // a data file is counted whole when it is dropped
}

// A data file of three sections, the last short: a reference is section * 2048 + first block, a
// chain's entries are blocks of its own section, and each section's table is read once, when a
// chain first reaches it, and its blocks in use with one more read; the blocks of two sections
// are held at once, the one read longest ago let go for a third.
TEST_F(Store, ChainsAreFollowedInTheSectionTheirReferenceNames) {
  std::vector<DataFile> sections(3);
  fixture::put_chain(sections[0], {5, 6}, text_of_length(700, 'a'));
  fixture::put_chain(sections[1], {5, 9, 2047}, text_of_length(1300, 'b'));
  fixture::put_chain(sections[2], {1, 2}, text_of_length(600, 'c'));
  tree.write("MSGS/GENERAL.DAT", fixture::sections_file_bytes(sections));
  ASSERT_EQ(tree.read("MSGS/GENERAL.DAT").size(), 2 * fixture::kSectionBytes + 4096 + 512 * 3);
  struct Case {
    uint32_t ref;
    std::string text;
    int reads;  // its section's table and blocks when first reached, else its runs or none
  } cases[] = {
      {5, text_of_length(700, 'a'), 3},  // the file opened, its first table read, its blocks
      {2048 + 5, text_of_length(1300, 'b'), 2},
      {2 * 2048 + 1, text_of_length(600, 'c'), 2},  // section 0's blocks let go
      {2048 + 9, text_of_length(1300, 'b').substr(512), 0},  // section 1's, held still
      {5, text_of_length(700, 'a'), 1},  // let go: its one run read by itself
  };
  for (const Case& c : cases) {
    packtest::FileOpSpy spy;
    Body body = read(make_ref(2, c.ref));
    ASSERT_EQ(body.state, BodyState::text) << c.ref;
    EXPECT_EQ(text(body), c.text) << c.ref;
    EXPECT_EQ(spy.count(FileOp::read) + spy.count(FileOp::open), c.reads) << c.ref;
  }
  EXPECT_EQ(store.old_table(1)[9], 2047);
  EXPECT_EQ(store.old_table(2)[2], kChainEnd);
  // A section the file does not have: nobody can read the body; nothing is read to say so.
  for (uint32_t ref : {3u * 2048 + 1, 0x70005u, 0xFFFFFFFEu}) {
    packtest::FileOpSpy spy;
    EXPECT_EQ(read(make_ref(2, ref)).state, BodyState::outside) << ref;
    EXPECT_EQ(spy.total(), 0) << ref;
    report = StoreReport{};
    EXPECT_EQ(store.measure_body(make_ref(2, ref), "GENERAL", report), StoreResult::ok);
    EXPECT_FALSE(report.no_message) << ref;
  }
}

TEST_F(Store, ChainsThatStartNowhereHoldNoMessage) {
  DataFile df;
  fixture::put_chain(df, {1}, "x");
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes(df));
  EXPECT_TRUE(store.open_old_data_file("GENERAL", report));
  EXPECT_FALSE(report.no_message);
  // Block 0 of any section the file has, and what packs before wrote for a body of no blocks.
  fixture::DataFile second;
  fixture::put_chain(second, {1}, "y");
  tree.write("MSGS/GENERAL.DAT", fixture::sections_file_bytes({df, second}));
  store.close_data_files();
  EXPECT_TRUE(store.open_old_data_file("GENERAL", report));
  for (uint32_t first : {0u, 2048u, 0xFFFFFFFFu}) {
    report = StoreReport{};
    Body body = read(make_ref(2, first));
    EXPECT_EQ(body.state, BodyState::none) << first;
    EXPECT_EQ(body.length, 0u);
    EXPECT_TRUE(report.no_message) << first;
    report = StoreReport{};
    EXPECT_EQ(store.measure_body(make_ref(2, first), "GENERAL", report), StoreResult::ok);
    EXPECT_TRUE(report.no_message) << first;
  }
}

// Each damage of a chain, read as the BBS's readers read it: the blocks the chain reaches that
// the file holds whole, each once, the text ending at the first 0x1A of the last of them; the
// fault met first along the chain said in the body, with its words.
TEST_F(Store, ADamagedChainGivesWhatItsReadersReadAndSaysWhere) {
  using Kind = ChainFault::Kind;
  // Message 1 in blocks 1 -> 2, message 2 in blocks 3 -> 4; each last block ends its text with
  // 0x1A and zeros.
  const std::string one = text_of_length(612, 'a'), b = text_of_length(512, 'b'),
                    c = text_of_length(300, 'c');
  const std::string block4 = c + '\x1a' + std::string(211, '\0');
  const struct Case {
    const char* what;
    std::function<void(DataFile&)> damage;
    size_t file_blocks;  // the file ends after block file_blocks - 1 (0: after its highest)
    std::string text;    // what message 2 reads
    ChainFault fault;
    std::string words;
  } cases[] = {
      {"sound", {}, 0, b + c, {}, ""},
      {"a loop back to its first block", [](DataFile& df) { df.table[4] = 3; }, 0, b + c,
       {Kind::loops, 0, 3}, "chain loops at block 3 of section 0"},
      {"into message 1's blocks", [](DataFile& df) { df.table[4] = 2; }, 0,
       b + block4 + one.substr(512), {Kind::shared, 0, 2, 1},
       "chain runs into message 1's blocks at block 2 of section 0"},
      {"into a free block",
       [](DataFile& df) {
         df.table[4] = 7;
         df.blocks[7] = Bytes(512, 'z');
       },
       0, b + block4 + std::string(512, 'z'), {Kind::free_block, 0, 7},
       "chain runs into free block 7 of section 0"},
      {"past the end of a truncated file", {}, 4, b, {Kind::past_end, 0, 4},
       "chain runs past the end of the data file at block 4 of section 0"},
      {"its first block past the end, the second half there", {}, 3, "",
       {Kind::past_end, 0, 3},
       "chain runs past the end of the data file at block 3 of section 0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DataFile df;
    fixture::put_chain(df, {1, 2}, one);
    fixture::put_chain(df, {3, 4}, b + c);
    if (k.damage) k.damage(df);
    Bytes bytes = fixture::data_file_bytes(df);
    if (k.file_blocks != 0) bytes.resize(4096 + 512 * k.file_blocks + (k.file_blocks == 3 ? 300 : 0));
    tree.write("MSGS/GENERAL.DAT", bytes);
    StoreResult result;
    Body first = store.read_body(make_ref(2, 1), "GENERAL", result, report, 1);
    EXPECT_EQ(text(first), one);
    Body body = store.read_body(make_ref(2, 3), "GENERAL", result, report, 2);
    EXPECT_EQ(result, StoreResult::ok);
    ASSERT_EQ(body.state, BodyState::text);
    EXPECT_EQ(text(body), k.text);
    EXPECT_EQ(body.size % 512, 0u);
    EXPECT_GE(body.size, body.length + (body.length % 512 != 0 ? 1 : 0));
    EXPECT_EQ(body.fault.kind, k.fault.kind);
    EXPECT_EQ(body.fault.block, k.fault.block);
    EXPECT_EQ(body.fault.other, k.fault.other);
    EXPECT_EQ(chain_fault_text(body.fault), k.words);
    // Read again for the same message: its own blocks are not another's.
    Body again = store.read_body(make_ref(2, 3), "GENERAL", result, report, 2);
    EXPECT_EQ(again.fault.kind, k.fault.kind);
    store.close_data_files();
  }
}

TEST_F(Store, AFailingBlockReadIsUnreadable) {
  DataFile df;
  fixture::put_chain(df, {1, 2, 3}, text_of_length(1200));
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes(df));
  {
    // The file opened 1st, its table read 2nd; the section's blocks 3rd, and when that read
    // fails, the chain's run by itself, which fails too.
    packtest::FileOpSpy spy = packtest::FileOpSpy::failing_from(3);
    EXPECT_EQ(read(make_ref(2, 1)).state, BodyState::unreadable);
  }
  EXPECT_EQ(read(make_ref(2, 1)).length, 1200u);
  // A section read that fails once leaves each chain to a read of its own, which tells.
  store.close_data_files();
  {
    packtest::FileOpSpy spy(FileOp::read, 2);  // the table 1st, the section's blocks 2nd
    EXPECT_EQ(read(make_ref(2, 1)).length, 1200u);
    EXPECT_EQ(spy.count(FileOp::read), 3);
  }
}

TEST_F(Store, AShortTableLeavesTheRestFreeAndSaysSo) {
  Bytes bytes(100, 0);
  bytes[2] = 7;  // entry 1 -> 7
  tree.write("MSGS/GENERAL.DAT", bytes);
  ASSERT_TRUE(store.open_old_data_file("GENERAL", report));
  EXPECT_TRUE(report.table_short);
  EXPECT_EQ(store.old_table()[1], 7);
  for (size_t n = 50; n < kTableEntries; ++n) ASSERT_EQ(store.old_table()[n], 0) << n;
  Body body = read(make_ref(2, 1));  // its blocks are not there: nothing of it is kept
  EXPECT_EQ(body.state, BodyState::text);
  EXPECT_EQ(body.length, 0u);
  EXPECT_EQ(body.fault.kind, ChainFault::Kind::past_end);
  EXPECT_EQ(body.fault.block, 1);
}

TEST_F(Store, TheOldDataFileIsOpenedOncePerStemInAnyCase) {
  DataFile df;
  fixture::put_chain(df, {1}, "first");
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes(df));
  ASSERT_TRUE(store.open_old_data_file("general", report));
  EXPECT_FALSE(report.table_short);
  packtest::FileOpSpy spy;
  EXPECT_TRUE(store.open_old_data_file("GENERAL", report));
  EXPECT_EQ(read(make_ref(2, 1)).length, 5u);
  EXPECT_EQ(spy.count(FileOp::open) + spy.count(FileOp::read), 1);  // the chain's one read
  // A missing data file is reported to the caller, with its name.
  StoreResult result;
  Body body = store.read_body(make_ref(2, 1), "OTHER", result, report);
  EXPECT_EQ(result, StoreResult::data_file_missing);
  EXPECT_EQ(body.state, BodyState::none);
  EXPECT_EQ(store.failure().file, "MSGS\\OTHER.DAT");
  EXPECT_EQ(store.measure_body(make_ref(2, 1), "OTHER", report), StoreResult::data_file_missing);
}

// Bodies whose blocks follow one another are gathered, and written in one call when the data file
// is completed, before its table.
TEST_F(Store, BodiesGoIntoTheLowestFreeBlocksAndAreWrittenInOneCall) {
  ASSERT_EQ(store.free_temp_counter(), 1);
  ASSERT_EQ(store.create_new_data_file(1), StoreResult::ok);
  EXPECT_EQ(store.new_data_file(), "MSGS\\TMP1.$$$");
  struct Case {
    size_t length;
    uint32_t stored_as;
    std::vector<uint16_t> blocks;
  } cases[] = {{1000, 1, {1, 2}}, {600, 3, {3, 4}}, {0, 0, {}}, {512, 5, {5}},
               {1537, 6, {6, 7, 8, 9}}};
  for (const Case& c : cases) {
    MessageRef ref = make_ref(2, 0);
    Body body = body_of(text_of_length(c.length));
    packtest::FileOpSpy spy;
    ASSERT_EQ(write(std::move(body), ref), StoreResult::ok);
    EXPECT_EQ(ref_stored_as(ref), c.stored_as) << c.length;
    EXPECT_EQ(spy.count(FileOp::write), 0) << c.length << ": gathered";
  }
  EXPECT_EQ(store.new_table()[1], 2);
  EXPECT_EQ(store.new_table()[2], kChainEnd);
  {
    packtest::FileOpSpy spy;
    complete_as("MSGS\\GENERAL.DAT");
    EXPECT_EQ(spy.count(FileOp::write), 2) << "the blocks, then the table";
  }
  EXPECT_FALSE(tree.exists("MSGS/TMP1.$$$"));
  Bytes file = tree.read("MSGS/GENERAL.DAT");
  ASSERT_EQ(file.size(), 4096u + 512 * 10);
  EXPECT_EQ(report.new_bytes, file.size());
  for (const Case& c : cases) {
    if (c.blocks.empty()) continue;
    EXPECT_EQ(fixture::chain_blocks(file, c.blocks[0]), c.blocks);
    EXPECT_EQ(fixture::chain_text(file, c.blocks[0]), text_of_length(c.length));
  }
  // The 1000-byte body: its text at 4608, then 0x1A and zeros to the end of block 2.
  EXPECT_EQ(file[4608], 'a');
  EXPECT_EQ(file[4608 + 1000], 0x1A);
  for (size_t i = 4608 + 1001; i < 4096 + 512 * 3; ++i) ASSERT_EQ(file[i], 0) << i;
  // Block 0's slot is never used.
  for (size_t i = 4096; i < 4608; ++i) ASSERT_EQ(file[i], 0) << i;
}

TEST_F(Store, BlocksReadBackAsTheyWereAndOneBlockShortWhenTheLastHoldsOnlyTheMark) {
  DataFile df;
  fixture::put_chain(df, {8, 3, 4, 5}, text_of_length(1536), 0x66);  // 0x1A alone in block 5
  fixture::put_chain(df, {10, 11}, text_of_length(700), 0x99);
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes(df));
  ASSERT_EQ(store.create_new_data_file(1), StoreResult::ok);
  MessageRef a = make_ref(2, 8), b = make_ref(2, 10);
  {
    packtest::FileOpSpy spy;
    Body body = read(a);
    EXPECT_EQ(spy.count(FileOp::read), 2);  // the table, then the section's blocks in use
    EXPECT_EQ(body.length, 1536u);
    ASSERT_EQ(write(std::move(body), a), StoreResult::ok);
    ASSERT_EQ(write(read(b), b), StoreResult::ok);
  }
  EXPECT_EQ(ref_stored_as(a), 1u);
  EXPECT_EQ(ref_stored_as(b), 4u);
  complete_as("MSGS\\NEW.DAT");
  Bytes file = tree.read("MSGS/NEW.DAT");
  EXPECT_EQ(fixture::chain_blocks(file, 1), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(fixture::chain_text(file, 4), text_of_length(700, 'a'));
  // Block-stored bodies are copied block for block, the bytes after the mark included.
  Bytes old = tree.read("MSGS/GENERAL.DAT");
  EXPECT_TRUE(std::equal(old.begin() + 4096 + 512 * 10, old.begin() + 4096 + 512 * 12,
                         file.begin() + 4096 + 512 * 4));
}

TEST_F(Store, BodiesOfAnyLengthKeepTheirWholeText) {
  std::string big = text_of_length(70000);
  fixture::write_body_file(tree, 0, "GENERAL", 0x10, big);
  Body body = read(make_ref(0, 0x10));
  ASSERT_EQ(body.length, 70000u);
  EXPECT_EQ(report.old_bytes, 70000u);
  MessageRef as_file = make_ref(1, 0x11);
  ASSERT_EQ(write(std::move(body), as_file), StoreResult::ok);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL/11")), big);
  EXPECT_EQ(report.new_bytes, 70000u);

  ASSERT_EQ(store.create_new_data_file(1), StoreResult::ok);
  MessageRef as_blocks = make_ref(2, 0);
  ASSERT_EQ(write(read(make_ref(0, 0x10)), as_blocks), StoreResult::ok);
  complete_as("MSGS\\GENERAL.DAT");
  Bytes file = tree.read("MSGS/GENERAL.DAT");
  EXPECT_EQ(fixture::chain_blocks(file, 1)->size(), 137u);
  EXPECT_EQ(fixture::chain_text(file, 1), big);
}

// Each body, whole, into the lowest section with room for all of it, at its lowest free blocks;
// a new section when none has room; a body of more blocks than a section holds is refused.
TEST_F(Store, ABodyGoesIntoTheLowestSectionWithRoomForAllOfIt) {
  ASSERT_EQ(store.create_new_data_file(1), StoreResult::ok);
  MessageRef ref = make_ref(2, 77);
  packtest::FileOpSpy spy;
  EXPECT_EQ(write(body_of(text_of_length(2048 * 512)), ref), StoreResult::no_room);
  EXPECT_EQ(ref_stored_as(ref), 77u);
  EXPECT_EQ(spy.count(FileOp::write), 0);
  EXPECT_EQ(store.new_sections(), 1u);
  struct Case {
    size_t length;
    uint32_t stored_as;
  } cases[] = {
      {2046 * 512, 1},             // all but block 2047 of section 0
      {513, 2048 + 1},             // two blocks: section 1
      {4, 2047},                   // one: the last block of section 0
      {2047 * 512 - 1, 2 * 2048 + 1},  // a whole section's worth: a new one
      {1024, 2048 + 3},
      {0, 0},
  };
  for (const Case& c : cases) {
    MessageRef into = make_ref(2, 0);
    ASSERT_EQ(write(body_of(text_of_length(c.length)), into), StoreResult::ok) << c.length;
    EXPECT_EQ(ref_stored_as(into), c.stored_as) << c.length;
  }
  EXPECT_EQ(store.new_sections(), 3u);
  EXPECT_EQ(store.new_table(1)[2], kChainEnd);
  EXPECT_EQ(store.new_table(1)[3], 4);
  complete_as("MSGS\\GENERAL.DAT");
  Bytes file = tree.read("MSGS/GENERAL.DAT");
  // The last section ends after its highest block.
  EXPECT_EQ(file.size(), 2 * fixture::kSectionBytes + 4096 + 512 * 2048);
  for (const Case& c : cases)
    EXPECT_EQ(fixture::chain_text(file, c.stored_as), text_of_length(c.length)) << c.length;
  EXPECT_EQ(fixture::table_entry(file, 1, 2), 2);
  EXPECT_EQ(fixture::table_entry(file, 2047, 2), kChainEnd);
}

TEST_F(Store, BodyFilesAreWrittenNewAndWholeAndFailuresAreReported) {
  MessageRef ref = make_ref(1, 5);
  ASSERT_EQ(write(body_of("new text"), ref), StoreResult::ok);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL/5")), "new text");
  EXPECT_EQ(report.new_bytes, 8u);
  // The subdirectory is made when it is missing.
  MessageRef other = make_ref(1, 6);
  ASSERT_EQ(write(body_of("x"), other, "LOCAL"), StoreResult::ok);
  EXPECT_TRUE(tree.exists("MSGS/LOCAL/6"));
  // A body with no text becomes an empty file.
  MessageRef empty = make_ref(0, 7);
  ASSERT_EQ(write(Body{}, empty), StoreResult::ok);
  EXPECT_TRUE(tree.read("MSGS/7").empty());

  // A file that is there already, whatever it is, is never written over.
  tree.write("MSGS/GENERAL/12", text_of_length(3000));
  tree.mkdir("MSGS/9");
  struct Case {
    MessageRef ref;
    std::string stem;
    StoreResult result;
  } cases[] = {
      {make_ref(1, 0x12), "GENERAL", StoreResult::name_taken},
      {make_ref(0, 7), "GENERAL", StoreResult::name_taken},  // the empty one written above
      {make_ref(0, 9), "GENERAL", StoreResult::name_taken},  // a directory
      {make_ref(1, 8), "FILED", StoreResult::directory_failed},
  };
  tree.write("MSGS/FILED", "a file where the subdirectory should be");
  for (Case& c : cases) {
    SCOPED_TRACE(store.body_path({ref_type(c.ref), ref_stored_as(c.ref)}, c.stem));
    EXPECT_EQ(write(body_of("x"), c.ref, c.stem), c.result);
  }
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL/12")), text_of_length(3000));
  EXPECT_TRUE(tree.read("MSGS/7").empty());
  Body x = body_of("x");
  packtest::FileOpSpy spy(FileOp::write, 1);
  MessageRef failing = make_ref(0, 10);
  EXPECT_EQ(write(std::move(x), failing), StoreResult::body_write_failed);
  EXPECT_EQ(store.failure().file, "MSGS\\a");
}

TEST_F(Store, BodyFilesThatAreThereButCannotBeReadAreNotMissing) {
  fixture::write_body_file(tree, 0, "GENERAL", 1, "text");
  struct Case {
    FileOp op;
    BodyState state;
  } cases[] = {{FileOp::open, BodyState::unreadable}, {FileOp::read, BodyState::unreadable}};
  for (const Case& c : cases) {
    packtest::FileOpSpy spy(c.op, 1);
    EXPECT_EQ(read(make_ref(0, 1)).state, c.state);
  }
  EXPECT_EQ(read(make_ref(0, 2)).state, BodyState::none);  // missing
  EXPECT_EQ(read(make_ref(7, 1)).state, BodyState::none);  // no storage type
  Body body = read(make_ref(0, 1));
  EXPECT_EQ(text(body), "text");
  EXPECT_EQ(body.buffer[4], kEndOfText);
}

// Only a name that resolves with nothing there is a missing body (moved as an empty one). A body
// file that cannot be addressed or opened, whatever is under its name, stays unreadable: it must
// be neither emptied nor removed. None of the opens waits (a FIFO with no writer would).
TEST_F(Store, BodyFilesThatCannotBeAddressedOrOpenedAreNotMissing) {
  tree.mkdir("MSGS/GENERAL");
  ASSERT_EQ(mkfifo(tree.path("MSGS/2").c_str(), 0666), 0);
  tree.mkdir("MSGS/3");
  std::filesystem::create_symlink("nowhere", tree.path("MSGS/4"));
  tree.write("MSGS/GENERAL.DAT", "a file where the base's directory would be");
  std::string long_stem(80, 'L');  // the body's path is over 80 characters
  tree.mkdir("MSGS/" + long_stem);
  fixture::write_body_file(tree, 1, long_stem, 5, "a body the BBS cannot name");
  struct Case {
    MessageRef ref;
    std::string stem;
    BodyState state;
    int error;
  } cases[] = {
      {make_ref(0, 1), "GENERAL", BodyState::none, 0},                  // nothing there
      {make_ref(1, 1), "NOSUCH", BodyState::none, 0},                   // nor its directory
      {make_ref(0, 2), "GENERAL", BodyState::unreadable, EINVAL},       // a FIFO
      {make_ref(0, 3), "GENERAL", BodyState::unreadable, EISDIR},       // a directory
      {make_ref(0, 4), "GENERAL", BodyState::unreadable, ENOENT},       // a link to nothing
      {make_ref(1, 1), "GENERAL.DAT", BodyState::unreadable, ENOTDIR},  // under a file
      {make_ref(1, 5), long_stem, BodyState::unreadable, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(store.body_path({ref_type(c.ref), ref_stored_as(c.ref)}, c.stem));
    Body body = read(c.ref, c.stem);
    EXPECT_EQ(body.state, c.state);
    EXPECT_EQ(body.error, c.error);
  }
  EXPECT_EQ(report.old_bytes, 0u);
  EXPECT_TRUE(tree.exists("MSGS/" + long_stem + "/5"));
}

TEST_F(Store, ABodyFitsInBlocksUnlessItsLastBlockHoldsTheEndMark) {
  struct Case {
    std::string text;
    bool fits;
  } cases[] = {
      {"", true},
      {"plain text", true},
      {"art\x1A" "SAUCE00 trailer", false},
      {std::string(511, 'a') + "\x1A", false},
      {std::string(512, 'a'), true},
      {std::string(512, 'a') + "\x1A", false},                        // alone in a block of its own
      {std::string(100, 'b') + "\x1A" + std::string(500, 'c'), true},  // in the first of two
      {std::string(1023, 'd') + "\x1A", false},
  };
  for (const Case& c : cases) {
    Body body = body_of(c.text);
    EXPECT_EQ(fits_in_blocks(body), c.fits) << c.text.size();
    if (!c.fits) continue;
    // What fits comes back from blocks byte for byte.
    ASSERT_EQ(store.create_new_data_file(1), StoreResult::ok);
    MessageRef ref = make_ref(2, 0);
    ASSERT_EQ(write(std::move(body), ref), StoreResult::ok);
    complete_as("MSGS\\GENERAL.DAT");
    Body back = read(ref);
    EXPECT_EQ(text(back), c.text);
    store.close_data_files();
  }
}

TEST_F(Store, TheTemporaryDataFileIsANewFileNeverOneThatExists) {
  tree.write("MSGS/TMP1.$$$", "someone's file");
  tree.mkdir("MSGS/TMP2.$$$");
  EXPECT_EQ(store.free_temp_counter(), 3);
  EXPECT_EQ(store.create_new_data_file(1), StoreResult::temp_create_failed);
  EXPECT_EQ(store.failure().file, "MSGS\\TMP1.$$$");
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/TMP1.$$$")), "someone's file");
  ASSERT_EQ(store.create_new_data_file(3), StoreResult::ok);
  EXPECT_EQ(store.new_data_file(), "MSGS\\TMP3.$$$");
  EXPECT_EQ(tree.read("MSGS/TMP3.$$$"), Bytes(4096, 0));

  MessageStore nowhere("NOWHERE\\");
  EXPECT_EQ(nowhere.create_new_data_file(1), StoreResult::temp_create_failed);
}

TEST_F(Store, ANewDataFileThatCannotBeCompletedIsReported) {
  ASSERT_EQ(store.create_new_data_file(1), StoreResult::ok);
  {
    packtest::FileOpSpy spy(FileOp::write, 1);
    EXPECT_EQ(store.complete_new_data_file(report), StoreResult::data_write_failed);
  }
  EXPECT_EQ(store.failure().file, "MSGS\\TMP1.$$$");
  EXPECT_EQ(report.new_bytes, 0u);
}

TEST_F(Store, OldDataFilesAreMeasuredWhenReplacedOrDropped) {
  DataFile df;
  fixture::put_chain(df, {1, 2}, "x");
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes(df));  // 4096 + 3 * 512
  store.retire_old_data_file("GENERAL", report);  // not open yet: opened to measure
  EXPECT_EQ(report.old_bytes, 5632u);
  EXPECT_TRUE(tree.exists("MSGS/GENERAL.DAT"));
  ASSERT_TRUE(store.open_old_data_file("GENERAL", report));
  store.drop_old_data_file("GENERAL", report);
  EXPECT_EQ(report.old_bytes, 2 * 5632u);
  EXPECT_FALSE(tree.exists("MSGS/GENERAL.DAT"));
  store.retire_old_data_file("GENERAL", report);  // none there: nothing counted
  store.drop_old_data_file("GENERAL", report);
  EXPECT_EQ(report.old_bytes, 2 * 5632u);
}

}  // namespace
