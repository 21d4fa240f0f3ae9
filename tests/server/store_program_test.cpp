// The commands that steer and check a store, run as a studio runs them: the update-server
// program, its output and its exit code (0 done, 1 failed, 2 a command line it does not take).
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/store/store.h"
#include "tests/server/publish_fixture.h"
#include "tests/server/store_fixture.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::FlipBit;
using test::TempFolder;

// update-server run to its end (a store command that has not ended in a minute hangs: it is
// killed and the test fails); through runuser -u USER -- where a case runs it as another user.
using Ran = test::ProgramRun;
using test::RunUpdateServer;

std::string Shown(const Ran& ran) {
  return "exit " + std::to_string(ran.exit_code) + "\nstdout:\n" + ran.out + "stderr:\n" + ran.err;
}

// A store the commands run on, with builds published through the program.
class StoreProgramTest : public testing::Test {
 protected:
  std::string S() const { return store_.Path().string(); }
  const Store& AtStore() const { return at_; }

  // Publishes a build of one file; the release's id.
  std::string Publish(const std::string& content, std::vector<std::string> flags = {}) {
    TempFolder source;
    source.Write("a.txt", content);
    std::vector<std::string> arguments = {"publish",   "--store", S(), source.Path().string(),
                                          "--threads", "1"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    const Ran ran = RunUpdateServer(arguments);
    EXPECT_EQ(ran.exit_code, 0) << Shown(ran);
    const std::string said = "published release ";
    const auto at = ran.out.find(said);
    if (at == std::string::npos) return {};
    return ran.out.substr(at + said.size(), ran.out.find(':', at) - at - said.size());
  }

  // Runs the command; expects its exit code and that its output (0) or errors (else) hold `says`.
  Ran Expect(std::vector<std::string> arguments, int exit_code, const std::string& says) {
    const Ran ran = RunUpdateServer(arguments);
    EXPECT_EQ(ran.exit_code, exit_code) << Shown(ran);
    EXPECT_NE((exit_code == 0 ? ran.out : ran.err).find(says), std::string::npos) << Shown(ran);
    return ran;
  }

 private:
  TempFolder store_;
  Store at_{store_.Path()};
};

TEST_F(StoreProgramTest, ACommandLineItDoesNotTakeExitsTwoWithTheUsage) {
  const std::string first = Publish("1");
  TempFolder source;
  source.Write("a.txt", "2");
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"rollback"}, "rollback needs --store"},
      {{"rollback", "--store", S(), "--from", "beta"}, "rollback does not take --from"},
      {{"rollback", "--store", S(), "--any-release"}, "--any-release goes with --to ID"},
      {{"rollback", "--store", S(), "--channel", "../x"}, "no channel is called ../x"},
      {{"rollback", "--store", S(), "--to"}, "--to needs a value"},
      {{"promote", "--store", S()}, "promote needs --from CHANNEL"},
      {{"promote", "--store", S(), "--channel", "beta"}, "promote needs --from CHANNEL"},
      {{"promote", "--store", S(), "--from", "beta", "--to", first}, "promote does not take --to"},
      {{"status"}, "status needs --store"},
      {{"status", "--store", S(), "--channel", "live"}, "status does not take --channel"},
      {{"verify", "--store", S(), "--threads", "many"}, "--threads takes a number"},
      {{"verify", "--store", S(), "--json"}, "verify does not take --json"},
      {{"prune", "--store", S()}, "prune needs --store and --keep N"},
      {{"prune", "--store", S(), "--keep", "0"}, "prune needs --store and --keep N (1 or more)"},
      {{"publish", "--store", S(), source.Path().string(), "--label", "1.7\nrc"},
       "--label: a byte that is no printable ASCII"},
      {{"publish", "--store", S(), source.Path().string(), "--label", ""}, "--label: empty"},
      {{"publish", "--store", S(), source.Path().string(), "--label", std::string(101, '7')},
       "--label: 101 characters, more than 100"},
      {{"steer"}, "usage:"},
      {{"publish", "--store", S(), source.Path().string(), "--channel", "--dry-run"},
       "--channel needs a value, not the option --dry-run"},
      {{"rollback", "--store", S(), "--channel", "--to", first},
       "--channel needs a value, not the option --to"},
      {{"promote", "--from", "--store", S()}, "--from needs a value, not the option --store"},
  };
  for (const auto& [arguments, says] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Ran ran = Expect(arguments, 2, says);
    EXPECT_NE(ran.err.find("usage:\n"), std::string::npos) << Shown(ran);
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_EQ(AtStore().ReleaseIds(), std::vector<std::string>{first});
  EXPECT_EQ(AtStore().Current(), first);
  EXPECT_FALSE(fs::exists(AtStore().Root() / "channels" / "--dry-run"));
}

// Asked for, the usage goes to stdout and the exit code is 0, after a command too.
TEST_F(StoreProgramTest, HelpPrintsTheUsageAndSucceeds) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"publish", "--help"}, {"status", "--store", S(), "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Ran ran = RunUpdateServer(arguments);
    EXPECT_EQ(ran.exit_code, 0) << Shown(ran);
    EXPECT_TRUE(ran.out.starts_with("usage:\n")) << Shown(ran);
    EXPECT_NE(ran.out.find("  update-server --version | --help\n"), std::string::npos);
    EXPECT_EQ(ran.err, "");
  }
}

// A new channel's name may not start with '-', be live's link's name or differ from a channel's
// only in letter case: each is refused, exit code 1, nothing published; a channel already there
// is steered by its name as before.
TEST_F(StoreProgramTest, ANewChannelsNameMayNotBeMistakenForAnother) {
  const std::string first = Publish("1", {"--channel", "beta"});
  TempFolder source;
  source.Write("a.txt", "2");
  const std::string s = source.Path().string();
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"publish", "--store", S(), s, "--channel", "-beta"},
       "\"-beta\" is no name for a new channel: it starts with '-'\n"},
      {{"publish", "--store", S(), s, "--channel", "current"},
       "\"current\" is no name for a new channel: " + S() + "/current is live's link\n"},
      {{"promote", "--store", S(), "--from", "beta", "--channel", "Current"},
       "\"Current\" is no name for a new channel: "},
      {{"publish", "--store", S(), s, "--channel", "Beta"},
       "channel Beta would differ from channel beta only in letter case; name that one, or one "
       "that is not so alike\n"},
      {{"promote", "--store", S(), "--from", "beta", "--channel", "BETA"},
       "channel BETA would differ from channel beta only in letter case"},
      {{"publish", "--store", S(), s, "--channel", "Live"},
       "channel Live would differ from channel live only in letter case"},
  };
  for (const auto& [arguments, says] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Expect(arguments, 1, says);
  }
  EXPECT_EQ(AtStore().ReleaseIds(), std::vector<std::string>{first});
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(AtStore().Root() / "channels")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"beta", "beta.log"}));
  // One made by hand before these rules still steers.
  fs::create_directory_symlink("../releases/" + first, AtStore().Root() / "channels" / "-old");
  Expect({"promote", "--store", S(), "--from", "beta", "--channel", "-old"}, 0,
         "channel -old: release " + first + " (was " + first + ")\n");
}

// A studio's weeks: a build promoted from beta and rolled back, the next week's rolled back too,
// each change printed and each refusal exiting 1 with the store unchanged.
TEST_F(StoreProgramTest, PromoteAndRollbackSteerTheChannelsAndSayWhatChanged) {
  const std::string week1 = Publish("1", {"--label", "build 101"});
  const std::string week2 = Publish("2", {"--channel", "beta", "--label", "build 102"});
  EXPECT_EQ(AtStore().Current(), week1);

  Expect({"promote", "--store", S(), "--from", "beta", "--channel", "qa"}, 0,
         "channel qa: release " + week2 + " (was none)\n");
  EXPECT_EQ(AtStore().Current(), week1);
  Expect({"promote", "--store", S(), "--from", "beta"}, 0,
         "channel live: release " + week2 + " (was " + week1 + ")\n");
  EXPECT_EQ(AtStore().Current(), week2);
  EXPECT_EQ(AtStore().Current("beta"), week2);
  Expect({"promote", "--store", S(), "--from", "nobody"}, 1,
         "update-server promote: channel nobody points at no release\n");

  Expect({"rollback", "--store", S()}, 0,
         "channel live: release " + week1 + " (was " + week2 + ")\n");
  const std::string week3 = Publish("3");
  const Ran back = Expect({"rollback", "--store", S()}, 0,
                          "channel live: release " + week1 + " (was " + week3 + ")\n");
  EXPECT_EQ(AtStore().Current(), week1);

  // Nothing left to go back to; no way back to a rolled-back build, nor to a build live never
  // served, without the flag that says so.
  Expect({"rollback", "--store", S()}, 1,
         "channel live has no release to go back to from " + week1 +
             ": it was rolled back from each it served before (" + week3 + ", " + week2 +
             "); --even-if-rolled-back returns to one\n");
  Expect({"rollback", "--store", S(), "--to", week2}, 1,
         "channel live was rolled back from release " + week2 + " before");
  const std::string testers = Publish("4", {"--channel", "beta"});
  Expect({"rollback", "--store", S(), "--to", testers}, 1,
         "channel live never served release " + testers + "; --any-release");
  Expect({"rollback", "--store", S(), "--channel", "qa", "--to", week1}, 1,
         "channel qa never served release " + week1);
  EXPECT_EQ(AtStore().Current(), week1);
  EXPECT_EQ(AtStore().Current("qa"), week2);

  Expect({"rollback", "--store", S(), "--to", week2, "--even-if-rolled-back"}, 0,
         "channel live: release " + week2 + " (was " + week1 + ")\n");
  Expect({"rollback", "--store", S(), "--to", testers, "--any-release"}, 0,
         "channel live: release " + testers + " (was " + week2 + ")\n");
  // Each build live served before the testers' one was rolled back from by now (week 1 too, when
  // live went from it to week 2): only the studio's word takes it back.
  Expect({"rollback", "--store", S()}, 1,
         "it was rolled back from each it served before (" + week2 + ", " + week1 + ", " + week3 +
             ")");
  Expect({"rollback", "--store", S(), "--even-if-rolled-back"}, 0,
         "channel live: release " + week2 + " (was " + testers + ")\n");
  EXPECT_EQ(AtStore().Current(), week2);
  EXPECT_EQ(back.err, "");
}

TEST_F(StoreProgramTest, ASecondRollbackGoesFurtherBackAndSaysWhatItPassedOver) {
  const std::string week1 = Publish("1");
  const std::string week2 = Publish("2");
  const std::string week3 = Publish("3");
  Expect({"rollback", "--store", S()}, 0,
         "channel live: release " + week2 + " (was " + week3 + ")\n");
  const Ran second = Expect({"rollback", "--store", S()}, 0,
                            "channel live: release " + week1 + " (was " + week2 + ")\n");
  // The change and what it passed over come first; the cost of going back follows.
  EXPECT_TRUE(second.out.starts_with("channel live: release " + week1 + " (was " + week2 +
                                     ")\npassed over release " + week3 +
                                     ": the channel was rolled back from it before\nupdate for "))
      << second.out;
  EXPECT_EQ(AtStore().Current(), week1);
}

TEST_F(StoreProgramTest, StatusListsReleasesLabelsHistoriesAndDisk) {
  const std::string week1 = Publish("1", {"--label", "build 101"});
  const std::string week2 = Publish("2");
  Expect({"rollback", "--store", S()}, 0, "channel live: release " + week1);

  const Ran text = Expect({"status", "--store", S()}, 0, "label\n");
  for (const std::string& part : std::vector<std::string>{
           "server  label\n" + week1, "live        -       build 101\n", "  -       -\n",
           "history of live, oldest first:\n  " + week1 + "\n  " + week2 + "  rolled back\n  " +
               week1 + "  back from " + week2 + "; now; rollback has nowhere to go\n",
           std::string("disk: ")}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << Shown(text);
  }
  const Ran json = Expect({"status", "--store", S(), "--json"}, 0, "{\"releases\":[{\"id\":\"");
  for (const std::string& part : std::vector<std::string>{
           "\"label\":\"build 101\"", "\"label\":null",
           "{\"name\":\"live\",\"release\":\"" + week1 + "\",\"rollback_to\":null",
           "{\"release\":\"" + week2 + "\",\"rolled_back\":true,\"by_rollback_from\":null}",
           std::string("\"disk\":{\"object_files\":")}) {
    EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << Shown(json);
  }
  EXPECT_TRUE(json.out.ends_with("}}\n")) << json.out;
}

// Prune --keep 1 keeps what live's next rollback returns to and says so; the rollback then works.
TEST_F(StoreProgramTest, PruneKeepsWhatTheNextRollbackNeeds) {
  const std::string week1 = Publish("1");
  const std::string week2 = Publish("2");
  Expect({"rollback", "--store", S()}, 0, "channel live: release " + week1);
  const std::string week3 = Publish("3");
  const std::string week4 = Publish("4");
  const Ran pruned =
      Expect({"prune", "--store", S(), "--keep", "1"}, 0,
             "removed release " + week1 + "\nremoved release " + week2 + "\nkept release " + week3 +
                 ": a rollback of live goes back to it\nremoved 2 payloads, ");
  EXPECT_EQ(pruned.err, "");
  EXPECT_EQ(AtStore().ReleaseIds(), (std::vector<std::string>{week3, week4}));
  Expect({"rollback", "--store", S()}, 0,
         "channel live: release " + week3 + " (was " + week4 + ")\n");
  // Week 3's own predecessor is gone: the next rollback says so rather than going anywhere else.
  Expect({"rollback", "--store", S()}, 1,
         "channel live served release " + week1 + " before " + week3 +
             ", but the store no longer holds it; --to ID names another\n");
  EXPECT_EQ(AtStore().Current(), week3);
}

TEST_F(StoreProgramTest, VerifyExitsOneOnADamagedStore) {
  const std::string week1 = Publish("the first build's only file");
  Expect({"verify", "--store", S()}, 0, "intact: ");
  FlipBit(AtStore().Release(week1) / "payloads" / "0", 3);
  const Ran damaged = RunUpdateServer({"verify", "--store", S(), "--threads", "1"});
  EXPECT_EQ(damaged.exit_code, 1) << Shown(damaged);
  EXPECT_NE(damaged.out.find("damaged object objects/"), std::string::npos) << Shown(damaged);
  EXPECT_NE(damaged.out.find("\nDAMAGED: "), std::string::npos) << Shown(damaged);
  // A release a server would refuse is no place to roll back to either.
  fs::remove(AtStore().Release(week1) / "payloads" / "0");
  Publish("2");
  Expect({"rollback", "--store", S()}, 1,
         "release " + week1 + ": payloads/0 (a.txt, manifest line 2): No such file");
}

// A release folder copied in by hand (or by rsync) may have any bytes in its name, and so may a
// history's lines: status --json stays valid JSON, each byte that is no part of UTF-8 shown as
// U+FFFD, and says which release that is on stderr.
TEST_F(StoreProgramTest, StatusJsonIsValidJsonWhateverBytesTheNamesHold) {
  const std::string week1 = Publish("1");
  const struct {
    std::string name;
    std::string shown;  // as json.loads reads it back
  } cases[] = {
      {"000002-x\xff", "000002-x\ufffd"},
      {"000003-\xd0\x9a\xe6\x97\xa5\xf0\x9f\x98\x80",
       "000003-\xd0\x9a\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"000004-\xc0\xaf\xed\xa0\x80", "000004-\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"000005-cut\xe6\x97", "000005-cut\ufffd\ufffd"},
      {"000006-\"\\\x01\x7f", "000006-\"\\\x01\x7f"},
  };
  std::string history;
  for (const auto& bad : cases) {
    fs::copy(AtStore().Release(week1), AtStore().Release(bad.name), fs::copy_options::recursive);
    history += bad.name + "\n";
  }
  std::ofstream(AtStore().Root() / "channels" / "live.log", std::ios::app) << history;
  const Ran json = Expect({"status", "--store", S(), "--json"}, 0, "{\"releases\":[");
  EXPECT_NE(json.err.find("release 000002-x\xff: its folder's name is not UTF-8; status --json "
                          "shows each byte that is not as U+FFFD\n"),
            std::string::npos)
      << Shown(json);
  TempFolder scratch;
  const fs::path file = scratch.Path() / "status.json";
  std::ofstream(file, std::ios::binary) << json.out;
  // Strict UTF-8 and strict JSON; each release id and each history line printed as read back.
  const Ran parsed = test::RunProgram(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "status = json.loads(open(sys.argv[1], 'rb').read())\n"
       "for release in status['releases']: sys.stdout.buffer.write(release['id'].encode() + "
       "b'\\n')\n"
       "for entry in status['channels'][0]['history']:\n"
       "  sys.stdout.buffer.write(b'history ' + entry['release'].encode() + b'\\n')\n",
       file.string()});
  ASSERT_EQ(parsed.exit_code, 0) << parsed.err << "\n" << json.out;
  for (const auto& bad : cases) {
    EXPECT_NE(parsed.out.find("\n" + bad.shown + "\n"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find("history " + bad.shown + "\n"), std::string::npos) << parsed.out;
  }
}

// The folder's files moved onto a tmpfs of `pages` pages mounted over it, in a mount namespace of
// the test's own (nothing outlives the test); each plain file padded with line feeds to a whole
// page, so that one more byte needs a page the tmpfs does not have. Empty where the test may not
// mount (not root, no namespaces).
class FullFolder {
 public:
  FullFolder(const fs::path& folder, int pages) : folder_(folder) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return;
    }
    std::vector<std::pair<fs::path, std::string>> files;
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_symlink()) {
        links.emplace_back(entry.path(), fs::read_symlink(entry.path()));
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        text.resize((text.size() / 4096 + 1) * 4096, '\n');
        files.emplace_back(entry.path(), std::move(text));
      }
    }
    const std::string size = "size=" + std::to_string(pages * 4096);
    if (::mount("none", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) return;
    mounted_ = true;
    for (const auto& [path, target] : links) fs::create_directory_symlink(target, path);
    for (const auto& [path, text] : files) std::ofstream(path, std::ios::binary) << text;
  }
  ~FullFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A publish whose history line finds the disk full fails, exit code 1, and the channel still
// points where it did, its history as it was, no link left half-made: exit code and store agree.
TEST_F(StoreProgramTest, APublishWhoseHistoryFindsTheDiskFullLeavesTheChannelAsItWas) {
  const std::string live = Publish("1");
  const std::string beta = Publish("1b", {"--channel", "beta"});
  const fs::path channels = AtStore().Root() / "channels";
  ASSERT_TRUE(fs::exists(channels / "live.log") && fs::exists(channels / "beta.log"));
  const FullFolder full(channels, 2);  // live.log and beta.log, a page each
  if (!full.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root and mount namespaces";
  const std::string histories = ReadFile(channels / "live.log") + ReadFile(channels / "beta.log");
  for (const std::string channel : {"beta", "live"}) {
    SCOPED_TRACE(channel);
    TempFolder source;
    source.Write("a.txt", "2" + channel);
    Expect({"publish", "--store", S(), source.Path().string(), "--channel", channel}, 1,
           "/channels/" + channel +
               ".log: No space left on device; the channel is left as it "
               "was\n");
    EXPECT_EQ(AtStore().Current(channel), channel == "live" ? live : beta);
  }
  EXPECT_EQ(ReadFile(channels / "live.log") + ReadFile(channels / "beta.log"), histories);
  for (const fs::path& folder : {AtStore().Root(), channels}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
    }
  }
}

// Every entry of the folder, the folder too, that is not `uid`'s: each as "PATH uid N".
std::vector<std::string> NotOwnedBy(const fs::path& folder, uid_t uid) {
  std::vector<std::string> others;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || info.st_uid != uid) others.push_back(folder.string());
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != uid) {
      others.push_back(entry.path().string() + " uid " + std::to_string(info.st_uid));
    }
  }
  return others;
}

void GiveTo(const fs::path& folder, uid_t uid) {
  ASSERT_EQ(::lchown(folder.c_str(), uid, uid), 0) << folder;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

// A store the publish unit's account owns (here nobody), written by root by hand: each command that
// writes it refuses, exit code 1, before it writes anything, since what root made there (a release,
// a channel's link or history, store.lock itself) the owner could not change or open afterwards;
// it names the owner and the command that runs it as them, and that command does the job. What
// only reads the store runs as root.
TEST(StoreOwnerTest, EachCommandThatWritesAnotherUsersStoreIsRefusedAndRunsAsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes a store another user owns: needs root";
  if (::access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "no runuser";
  constexpr uid_t kNobody = 65534;
  const bool have_rsync = ::access("/usr/bin/rsync", X_OK) == 0;
  TempFolder build, replica;
  build.Write("a.txt", "the next build");
  fs::permissions(build.Path(), fs::perms::all);
  GiveTo(replica.Path(), kNobody);
  const struct {
    std::string command;
    std::vector<std::string> flags;  // after --store S
    bool writes;
  } cases[] = {
      {"publish", {build.Path().string(), "--channel", "qa", "--threads", "1"}, true},
      {"publish", {build.Path().string(), "--keep", "1", "--threads", "1"}, true},
      {"prune", {"--keep", "1"}, true},
      {"promote", {"--from", "beta", "--channel", "qa"}, true},
      {"rollback", {}, true},
      {"rollback", {"--channel", "beta"}, true},
      {"sync", {replica.Path().string()}, true},
      {"publish", {build.Path().string(), "--channel", "qa", "--dry-run"}, false},
      {"promote", {"--from", "beta", "--channel", "qa", "--dry-run"}, false},
      {"status", {}, false},
      {"verify", {}, false},
  };
  for (const auto& [command, flags, writes] : cases) {
    SCOPED_TRACE(command + " " + testing::PrintToString(flags));
    if (command == "sync" && !have_rsync) continue;
    TempFolder folder;
    const std::string S = folder.Path().string();
    // Live served 1 then 2, beta 3 then 4; qa has no history yet; no one took the lock yet.
    for (const auto& [content, channel] : std::vector<std::pair<std::string, std::string>>{
             {"1", "live"}, {"2", "live"}, {"3", "beta"}, {"4", "beta"}}) {
      TempFolder source;
      source.Write("a.txt", content);
      const Ran published = RunUpdateServer({"publish", "--store", S, source.Path().string(),
                                             "--channel", channel, "--threads", "1"});
      ASSERT_EQ(published.exit_code, 0) << Shown(published);
    }
    fs::remove(folder.Path() / "store.lock");
    GiveTo(folder.Path(), kNobody);
    const auto before = test::Snapshot(folder.Path());
    std::vector<std::string> arguments = {command, "--store", S};
    arguments.insert(arguments.end(), flags.begin(), flags.end());

    const Ran as_root = RunUpdateServer(arguments);
    EXPECT_EQ(test::Snapshot(folder.Path()), before);
    EXPECT_EQ(NotOwnedBy(folder.Path(), kNobody), std::vector<std::string>{});
    if (!writes) {
      EXPECT_EQ(as_root.exit_code, 0) << Shown(as_root);
      continue;
    }
    EXPECT_EQ(as_root.exit_code, 1) << Shown(as_root);
    EXPECT_EQ(as_root.out, "");
    const std::string names = "runuser -u nobody -- update-server " + command + " …";
    EXPECT_EQ(as_root.err, "update-server " + command + ": the store " + S +
                               " belongs to nobody, not to root: what this " + command +
                               " wrote would be root's, and nobody's next publish would fail on "
                               "it; " +
                               command + " as its owner: " + names + "\n");

    const Ran as_owner = RunUpdateServer(arguments, {"/usr/sbin/runuser", "-u", "nobody", "--"});
    EXPECT_EQ(as_owner.exit_code, 0) << Shown(as_owner);
    EXPECT_NE(test::Snapshot(folder.Path()), before);
    EXPECT_EQ(NotOwnedBy(folder.Path(), kNobody), std::vector<std::string>{});
    // And the owner's publish to every channel goes on after it.
    for (const std::string channel : {"live", "beta", "qa"}) {
      const Ran next = RunUpdateServer(
          {"publish", "--store", S, build.Path().string(), "--channel", channel, "--threads", "1"},
          {"/usr/sbin/runuser", "-u", "nobody", "--"});
      EXPECT_EQ(next.exit_code, 0) << channel << "\n" << Shown(next);
    }
  }
  EXPECT_EQ(NotOwnedBy(replica.Path(), kNobody), std::vector<std::string>{});
}

}  // namespace
}  // namespace updater::server
