// A channel's history as its log holds it, and where a rollback goes by it: back to what the
// channel served immediately before, past every release a rollback left.
#include "server/store/channel_history.h"

#include <gtest/gtest.h>

namespace updater::server {
namespace {

// A line counts if it is one id, or an id, "rolled back from" and a second id. Anything else is
// skipped without ending the reading, so entries after a bad line survive, and a last line without
// its line break is still read.
TEST(ChannelHistoryTest, ReadsIdsAloneAndRollbackLinesAndSkipsWhatIsNeither) {
  const ChannelHistory history = ParseHistory(
      "000001-20270104T000000Z\n"
      "000002-20270111T000000Z\n"
      "000001-20270104T000000Z rolled back from 000002-20270111T000000Z\n"
      "\n"
      ".new-1234\n"
      "000003-2027 rolled back from\n"
      "000003-20270118T000000Z rolled back from ../x\n"
      "two words\n"
      "000003-20270118T000000Z");  // cut short before its line break
  // Order and repeats are kept: the first release stands here twice, once published and once as
  // the goal of a rollback.
  EXPECT_EQ(history.entries,
            (std::vector<HistoryEntry>{{"000001-20270104T000000Z", {}},
                                       {"000002-20270111T000000Z", {}},
                                       {"000001-20270104T000000Z", "000002-20270111T000000Z"},
                                       {"000003-20270118T000000Z", {}}}));
  // True for the release that was left, not for the one returned to.
  EXPECT_TRUE(history.RolledBackFrom("000002-20270111T000000Z"));
  EXPECT_FALSE(history.RolledBackFrom("000001-20270104T000000Z"));
  EXPECT_TRUE(history.Served("000003-20270118T000000Z"));
  EXPECT_FALSE(history.Served("000004-20270125T000000Z"));
  // Writing an entry and reading it back must give that same entry, for both kinds of line.
  for (const HistoryEntry& entry : history.entries) {
    EXPECT_EQ(ParseHistory(HistoryLine(entry)).entries, std::vector<HistoryEntry>{entry});
  }
  EXPECT_EQ(HistoryLine({"2", "3"}), "2 rolled back from 3\n");
  EXPECT_EQ(HistoryLine({"2", {}}), "2\n");
}

// Read the entries backwards from the newest. In "a second rollback" 2 is current: 3 was rolled
// back from and is passed over, 2 is the current release itself, so the goal is 1.
TEST(ChannelHistoryTest, ARollbackGoesToWhatWasServedJustBeforeAndNeverToAReleaseLeft) {
  using Entries = std::vector<HistoryEntry>;
  const struct {
    const char* what;
    Entries entries;
    // May be missing from the entries, as when its line was cut short; the newest entry is then
    // the goal.
    std::optional<std::string> current;
    // Lets a release that was rolled back from be the goal: 3 instead of none in the same history.
    bool even_if_rolled_back;
    std::optional<std::string> goes_to;
    // Newest first, without the current release: {"3", "2"}.
    std::vector<std::string> passed_over;
  } cases[] = {
      {"three publishes", {{"1", {}}, {"2", {}}, {"3", {}}}, "3", false, "2", {}},
      {"a publish after a rollback",
       {{"1", {}}, {"2", {}}, {"1", "2"}, {"3", {}}},
       "3",
       false,
       "1",
       {}},
      {"a second rollback", {{"1", {}}, {"2", {}}, {"3", {}}, {"2", "3"}}, "2", false, "1", {"3"}},
      {"everything before was rolled back from",
       {{"1", {}}, {"2", {}}, {"1", "2"}, {"3", {}}, {"1", "3"}},
       "1",
       false,
       std::nullopt,
       {"3", "2"}},
      {"even if rolled back from",
       {{"1", {}}, {"2", {}}, {"1", "2"}, {"3", {}}, {"1", "3"}},
       "1",
       true,
       "3",
       {}},
      {"a change whose line was cut short", {{"1", {}}, {"2", {}}}, "3", false, "2", {}},
      {"one release only", {{"1", {}}}, "1", false, std::nullopt, {}},
      {"no history", {}, "1", false, std::nullopt, {}},
      {"a promote back to an earlier build",
       {{"1", {}}, {"2", {}}, {"1", {}}},
       "1",
       false,
       "2",
       {}},
  };
  // The names bind by position, so they must follow the order of the struct's fields.
  for (const auto& [what, entries, current, even, goes_to, passed_over] : cases) {
    SCOPED_TRACE(what);
    const RollbackTarget target = FindRollbackTarget({entries}, current, even);
    EXPECT_EQ(target.release, goes_to);
    EXPECT_EQ(target.passed_over, passed_over);
  }
}

}  // namespace
}  // namespace updater::server
