// The directory listings trusted, as ornival's run trusts them under its board lock: trusted once
// checked, kept up by the program's own changes, and dropped when the trust ends, so that what
// another program changed meanwhile is seen after it; the lock alone trusts nothing. A directory
// the program fills far past its scan still answers for every name.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_lock.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;

namespace {

class ListingTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("CONFIG.DAT", "x");
    tree.write("MSGS/OLD", "x");
    tree.write("MSGS/SUB/INSIDE", "x");
    // An old directory stamp, so that a change from outside shows whatever the clock's grain.
    std::filesystem::last_write_time(tree.path("MSGS"),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24));
  }
  std::string resolve(const char* dos) { return platform::host_path(dos).value_or("<none>"); }
  TempTree tree;
};

// The board lock and the listings trusted under it, as ornival's run takes them; both end with it.
struct LockedRun {
  platform::File config = platform::open_file("CONFIG.DAT", platform::Access::read_only);
  bool locked = platform::lock_exclusive_now(config) == platform::LockResult::locked;
  platform::TrustedListings trusted;
};

// The program's own changes answer at once, with the listings trusted or not.
TEST_F(ListingTrustTest, OwnChangesAreSeenTrustedOrNot) {
  ChangeDir in(tree.root());
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    std::optional<LockedRun> run;
    if (trusted) {
      run.emplace();
      ASSERT_TRUE(run->locked);
    }
    EXPECT_EQ(resolve("msgs\\old"), "MSGS/OLD");
    EXPECT_FALSE(platform::file_exists("MSGS\\new"));
    { platform::File f = platform::open_file("MSGS\\New", platform::Access::create_exclusive); }
    EXPECT_EQ(resolve("MSGS\\NEW"), "MSGS/New");
    EXPECT_TRUE(platform::file_exists("msgs\\new"));
    EXPECT_FALSE(platform::rename_file("MSGS\\new", "MSGS\\Renamed"));
    EXPECT_FALSE(platform::file_exists("MSGS\\new"));
    EXPECT_EQ(resolve("MSGS\\renamed"), "MSGS/Renamed");
    EXPECT_FALSE(platform::delete_file("msgs\\RENAMED"));
    EXPECT_FALSE(platform::file_exists("MSGS\\renamed"));
    EXPECT_FALSE(platform::is_directory("MSGS\\DIR"));
    EXPECT_FALSE(platform::file_exists("MSGS\\DIR\\FILE"));
    EXPECT_FALSE(platform::make_directory("MSGS\\Dir"));
    EXPECT_TRUE(platform::is_directory("MSGS\\DIR"));
    EXPECT_EQ(resolve("MSGS\\DIR\\FILE"), "MSGS/Dir/FILE");
    { platform::File f = platform::open_file("MSGS\\DIR\\File", platform::Access::create_exclusive); }
    EXPECT_TRUE(platform::file_exists("MSGS\\dir\\FILE"));
    // A directory renamed away: its listing no longer answers for the old name.
    EXPECT_TRUE(platform::file_exists("MSGS\\SUB\\inside"));
    EXPECT_FALSE(platform::rename_file("MSGS\\SUB", "MSGS\\MOVED"));
    EXPECT_FALSE(platform::is_directory("MSGS\\SUB"));
    EXPECT_FALSE(platform::file_exists("MSGS\\SUB\\inside"));
    EXPECT_EQ(resolve("MSGS\\moved\\inside"), "MSGS/MOVED/INSIDE");
    // Put back for the next round, from outside.
    std::filesystem::remove_all(tree.path("MSGS/Dir"));
    std::filesystem::rename(tree.path("MSGS/MOVED"), tree.path("MSGS/SUB"));
  }
}

// What another program changes while the listings are trusted is seen once the trust ends, in
// this process too (a second run, or a program that goes on after its run).
TEST_F(ListingTrustTest, ChangesFromOutsideAreSeenOnceTheTrustEnds) {
  ChangeDir in(tree.root());
  {
    LockedRun run;
    ASSERT_TRUE(run.locked);
    EXPECT_FALSE(platform::file_exists("MSGS\\twin"));
    EXPECT_TRUE(platform::file_exists("MSGS\\old"));
    tree.write("MSGS/TWIN", "made by another program");
    std::filesystem::remove(tree.path("MSGS/OLD"));
  }
  EXPECT_EQ(resolve("MSGS\\twin"), "MSGS/TWIN");
  EXPECT_TRUE(platform::file_exists("msgs\\twin"));
  EXPECT_FALSE(platform::file_exists("MSGS\\old"));

  // The same with the trust taken again: its first look at each directory sees it as it is.
  tree.write("MSGS/OLD", "back");
  LockedRun run;
  EXPECT_TRUE(platform::file_exists("msgs\\old"));
  EXPECT_EQ(resolve("MSGS\\old"), "MSGS/OLD");
}

// Taking the board lock trusts no listing: a program that holds it and does not say that the
// listings may be trusted sees a change from outside at its next look.
TEST_F(ListingTrustTest, TheLockAloneTrustsNoListing) {
  ChangeDir in(tree.root());
  platform::File config = platform::open_file("CONFIG.DAT", platform::Access::read_only);
  ASSERT_EQ(platform::lock_exclusive_now(config), platform::LockResult::locked);
  EXPECT_FALSE(platform::file_exists("MSGS\\twin"));
  EXPECT_TRUE(platform::file_exists("MSGS\\old"));
  EXPECT_FALSE(platform::is_listed_directory("MSGS"));
  tree.write("MSGS/TWIN", "made by another program");
  std::filesystem::remove(tree.path("MSGS/OLD"));
  EXPECT_EQ(resolve("MSGS\\twin"), "MSGS/TWIN");
  EXPECT_FALSE(platform::file_exists("MSGS\\old"));
  // Trusted, the same directory is answered for from its listing until the trust ends.
  {
    platform::TrustedListings trusted;
    EXPECT_TRUE(platform::file_exists("MSGS\\twin"));
    EXPECT_TRUE(platform::is_listed_directory("MSGS"));
  }
  EXPECT_FALSE(platform::is_listed_directory("MSGS"));
}

// One directory under two spellings (relative, and by a drive mapped to the main directory): a
// change made through one is seen through the other at once, with the listings trusted, and a file
// deleted through one spelling is gone.
TEST_F(ListingTrustTest, AChangeIsSeenThroughEverySpellingOfTheDirectory) {
  ChangeDir in(tree.root());
  fixture::ScopedEnv drive("BBS_DRIVE_C", tree.root().c_str());
  LockedRun run;
  ASSERT_TRUE(run.locked);
  EXPECT_FALSE(platform::file_exists("C:\\MSGS\\x"));
  EXPECT_FALSE(platform::file_exists("MSGS\\X"));
  { platform::File f = platform::open_file("MSGS\\X", platform::Access::create_exclusive); }
  EXPECT_TRUE(platform::file_exists("C:\\MSGS\\x"));
  EXPECT_FALSE(platform::delete_file_if_there("C:\\MSGS\\X"));
  EXPECT_FALSE(tree.exists("MSGS/X"));
  EXPECT_FALSE(platform::file_exists("MSGS\\x"));
  EXPECT_TRUE(platform::file_exists("C:\\msgs\\old"));
  EXPECT_FALSE(platform::delete_file("msgs\\OLD"));
  EXPECT_FALSE(platform::file_exists("C:\\MSGS\\OLD"));
}

}  // namespace

// A directory the program fills under the trust, far past what its scan found, and empties again
// in part: each name answers in any case as it was made, the first in byte order where two differ
// only in case, and a name removed answers as missing.
TEST_F(ListingTrustTest, ADirectoryFilledAndEmptiedByTheProgramAnswersForEveryName) {
  tree.write("MSGS/Twin", "x");
  tree.write("MSGS/TWIN", "x");
  ChangeDir in(tree.root());
  LockedRun run;
  ASSERT_TRUE(run.locked);
  EXPECT_EQ(resolve("msgs\\old"), "MSGS/OLD");  // the listing scanned, then kept up
  auto name = [](int n) { return "Body" + std::to_string(n) + (n % 2 == 0 ? "a" : "B"); };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (int n = 0; n < 600; ++n) {
    platform::File f =
        platform::open_file("MSGS\\" + name(n), platform::Access::create_exclusive);
    ASSERT_TRUE(f.is_open()) << n;
  }
  for (int n = 0; n < 600; n += 3) ASSERT_FALSE(platform::delete_file("MSGS\\" + name(n)));
  for (int n = 0; n < 600; ++n) {
    if (n % 3 == 0)
      EXPECT_FALSE(platform::file_exists("MSGS\\" + upper(name(n)))) << n;
    else
      EXPECT_EQ(resolve(("MSGS\\" + upper(name(n))).c_str()), "MSGS/" + name(n)) << n;
  }
  EXPECT_EQ(resolve("msgs\\old"), "MSGS/OLD");
  EXPECT_EQ(resolve("MSGS\\twin"), "MSGS/TWIN") << "the first in byte order";
  ASSERT_FALSE(platform::delete_file("MSGS\\TWIN"));
  EXPECT_EQ(resolve("MSGS\\twin"), "MSGS/Twin");
}

namespace {

// A directory whose names are looked for one after another while the listings are trusted (a
// base's own directory, its bodies read or looked at in turn) is listed once a few looks were in
// it: every name then answers from the listing as the looks did (its case matched, a missing one
// missing), and a file another program put there since is not seen until the trust ends.
TEST_F(ListingTrustTest, ADirectoryLookedInAgainAndAgainIsListedOnce) {
  ChangeDir in(tree.root());
  tree.write("MSGS/BASE/abc", "x");
  tree.write("MSGS/BASE/Def", "x");
  {
    LockedRun run;
    ASSERT_TRUE(run.locked);
    // Names as they are on the disk: each found by a look of its own, until the listing is read.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(resolve("MSGS\\BASE\\abc"), "MSGS/BASE/abc") << k;
    tree.write("MSGS/BASE/late", "x");  // from outside, under the trust
    EXPECT_FALSE(platform::file_exists("MSGS\\BASE\\late"));
    EXPECT_EQ(resolve("MSGS\\BASE\\DEF"), "MSGS/BASE/Def");
    EXPECT_EQ(resolve("msgs\\base\\ABC"), "MSGS/BASE/abc");
    EXPECT_FALSE(platform::file_exists("MSGS\\BASE\\none"));
  }
  EXPECT_TRUE(platform::file_exists("MSGS\\BASE\\late"));
}

}  // namespace

namespace {

// Under the trust, the listings of a group's directories are kept together: after names were
// looked for in each of 24 directories in turn, none is read again (a name another program put
// there meanwhile is not seen), until the trust ends.
TEST_F(ListingTrustTest, TheListingsOfManyDirectoriesAreKeptTogether) {
  ChangeDir in(tree.root());
  constexpr int kDirectories = 24;
  auto dir = [](int k) { return "MSGS/BASE" + std::to_string(k); };
  for (int k = 0; k < kDirectories; ++k) tree.write(dir(k) + "/ONE", "x");
  {
    LockedRun run;
    ASSERT_TRUE(run.locked);
    for (int k = 0; k < kDirectories; ++k)  // a name not there: each directory's listing read
      EXPECT_FALSE(platform::file_exists(dir(k) + "/NONE")) << k;
    for (int k = 0; k < kDirectories; ++k) tree.write(dir(k) + "/LATE", "x");
    for (int k = 0; k < kDirectories; ++k) {
      EXPECT_FALSE(platform::file_exists(dir(k) + "/LATE")) << k;
      EXPECT_TRUE(platform::file_exists(dir(k) + "/one")) << k;
    }
  }
  for (int k = 0; k < kDirectories; ++k) EXPECT_TRUE(platform::file_exists(dir(k) + "/LATE")) << k;
}

}  // namespace
