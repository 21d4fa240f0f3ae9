// A release as a server takes it: the list reply and lookups, and every way a store can be
// damaged or tampered with refused at load with a message naming the release and what is wrong;
// nothing beneath the store is reached through a link.
#include "server/serve/served_release.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "common/checksum.h"
#include "server/store/release_id.h"
#include "tests/server/store_fixture.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::ExpectThrowsSaying;
using test::PayloadOf;
using test::PublishFiles;
using test::TempFolder;

TEST(ServedReleaseTest, HoldsTheListReplyAndFindsEachName) {
  TempFolder folder;
  const Store store(folder.Path());
  // The second name is published with a slash, while the list reply and the lookups below use a
  // backslash, so this file shows the separator being changed.
  const std::string id = PublishFiles(folder.Path(), {{"a.txt", "one"}, {"sub/b.txt", "two"}});
  const auto release = ServedRelease::LoadCurrent(store);
  EXPECT_EQ(release->Id(), id);
  EXPECT_EQ(release->FileCount(), 2u);
  EXPECT_EQ(release->PublishedAt(), ReleaseTime(id));
  // Works out the expected checksum from the literal content, so the reply is not compared with a
  // value read back from the release itself.
  const auto checksum = [](std::string_view content) {
    return ChecksumText(FileChecksum(std::as_bytes(std::span(content.data(), content.size()))));
  };
  // The reply is the header line, the file count as four little-endian bytes, then a name line and
  // a checksum line for each file, in index order.
  EXPECT_EQ(release->ListReply(), protocol::Line(protocol::kListHeader) + protocol::Le32(2) +
                                      protocol::Line("a.txt") + protocol::Line(checksum("one")) +
                                      protocol::Line("sub\\b.txt") +
                                      protocol::Line(checksum("two")));
  const auto found = release->Find("sub\\b.txt");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index, 1u);
  // A lookup takes the name exactly as listed: neither the slash form nor another letter case
  // matches.
  EXPECT_FALSE(release->Find("sub/b.txt"));
  EXPECT_FALSE(release->Find("A.TXT"));
  EXPECT_TRUE(release->OpenPayload(found->index).Valid());
  // Either the list request or the longest listed name can set the length, and the line end is
  // added to whichever is longer. Here the longest name is sub\b.txt with 9 characters, against 5
  // for a.txt.
  EXPECT_EQ(release->LongestRequest(),
            std::max(protocol::kListRequest.size(), std::string_view("sub\\b.txt").size()) +
                protocol::kLineEnd.size());
}

TEST(ServedReleaseTest, ServesTheChannelItIsToldTo) {
  TempFolder folder;
  const Store store(folder.Path());
  const std::string live = PublishFiles(folder.Path(), {{"a.txt", "one"}});
  // Published second into the same store, so the live check below also shows that a beta release
  // leaves the live channel where it was.
  const std::string beta = PublishFiles(folder.Path(), {{"a.txt", "two"}}, "beta");
  EXPECT_EQ(ServedRelease::LoadCurrent(store)->Id(), live);
  EXPECT_EQ(ServedRelease::LoadCurrent(store, "beta")->Id(), beta);
  // A channel nothing was published to is an error; it does not fall back to the live release.
  EXPECT_THROW(ServedRelease::LoadCurrent(store, "qa"), StoreError);
}

// Each case damages a freshly published release; the load must refuse it saying `says`.
TEST(ServedReleaseTest, RefusesAReleaseItCannotServeWholeNamingWhatIsWrong) {
  struct Case {
    const char* what;
    std::function<void(const Store&, const std::string& id)> damage;
    std::string says;  // "ID" stands for the release's id
  };
  // The path may be a file, a whole folder or already a link, hence remove_all, which removes a
  // link itself and leaves its target alone.
  const auto replace_by_link = [](const fs::path& file, const fs::path& target) {
    fs::remove_all(file);
    fs::create_symlink(target, file);
  };
  const std::vector<Case> cases = {
      {"a manifest of another format",
       [](const Store& store, const std::string& id) {
         // "update-server release 2"
         test::EditManifest(store, id, [](std::string& text) { text[text.find('1')] = '2'; });
       },
       "release ID: manifest line 1: not \"update-server release 1\""},
      {"a missing payload",
       [](const Store& store, const std::string& id) { fs::remove(PayloadOf(store, id, 1)); },
       "release ID: payloads/1 (b.txt, manifest line 3): No such file or directory"},
      {"a payload cut short",
       [](const Store& store, const std::string& id) {
         // The file still exists and opens; only its size, 1 instead of the 3 bytes of "one",
         // gives it away.
         fs::resize_file(PayloadOf(store, id, 0), 1);
       },
       "release ID: payloads/0 (a.txt, manifest line 2): 1 bytes, listed with 3"},
      {"a payload linked elsewhere",
       [&](const Store& store, const std::string& id) {
         replace_by_link(PayloadOf(store, id, 0), "/etc/hostname");
       },
       "release ID: payloads/0 (a.txt, manifest line 2): not a plain file"},
      {"the payloads folder linked elsewhere",
       [&](const Store& store, const std::string& id) {
         // The copy has the right names and sizes, so the link is all that is wrong. It must be
         // made first, because replace_by_link deletes the original.
         fs::copy(store.Release(id) / "payloads", store.Root() / "copy",
                  fs::copy_options::recursive);
         replace_by_link(store.Release(id) / "payloads", store.Root() / "copy");
       },
       "release ID: cannot open payloads"},
      {"the release linked elsewhere",
       [&](const Store& store, const std::string& id) {
         fs::copy(store.Release(id), store.Root() / "copy", fs::copy_options::recursive);
         replace_by_link(store.Release(id), store.Root() / "copy");
       },
       "names a release that cannot be served: release ID: cannot open its folder (a link or no "
       "folder)"},
      {"a link to a release that is not there",
       [&](const Store& store, const std::string&) {
         // A relative target is resolved from the folder holding the link, here the store's root.
         // The published release is still there, but the load must not pick it instead.
         replace_by_link(store.Root() / "current", "releases/000009-20000101T000000Z");
       },
       "current names a release that cannot be served: release 000009-20000101T000000Z: cannot "
       "open"},
      {"a link that leads outside",
       [&](const Store& store, const std::string&) {
         replace_by_link(store.Root() / "current", "/etc");
       },
       "current leads to \"/etc\", not to a release in"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    TempFolder folder;
    const Store store(folder.Path());
    const std::string id = PublishFiles(folder.Path(), {{"a.txt", "one"}, {"b.txt", "two"}});
    bad.damage(store, id);
    std::string says = bad.says;
    // Only the first "ID" is replaced; cases without one, such as the link leading outside, are
    // compared as written.
    if (const auto at = says.find("ID"); at != std::string::npos) says.replace(at, 2, id);
    const std::string text = ExpectThrowsSaying([&] { ServedRelease::LoadCurrent(store); }, says);
    // Lasting damage must be reported as what it is, not as a release that keeps disappearing.
    EXPECT_EQ(text.find("keeps disappearing"), std::string::npos);
  }
}

// A payload swapped for a link after the release was taken is not followed.
TEST(ServedReleaseTest, OpensNoPayloadThroughALink) {
  TempFolder folder, outside;
  const Store store(folder.Path());
  const std::string id = PublishFiles(folder.Path(), {{"a.txt", "one"}});
  const auto release = ServedRelease::LoadCurrent(store);
  outside.Write("secret", "abc");  // the listed size, so only the link gives it away
  fs::remove(PayloadOf(store, id, 0));
  fs::create_symlink(outside.Path() / "secret", PayloadOf(store, id, 0));
  // Cleared so that an earlier failure's value cannot satisfy the check below. ELOOP tells a
  // refused link from a missing file, which would give ENOENT.
  errno = 0;
  EXPECT_FALSE(release->OpenPayload(0).Valid());
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace
// The first payloads asked for stay open, one descriptor each however many connections send
// them at once; those past the bound get a descriptor of their own each time. A kept one is
// still opened following no link.
TEST(ServedReleaseTest, KeepsTheFirstPayloadsOpenUpToItsBound) {
  TempFolder folder, outside;
  const Store store(folder.Path());
  const std::string id =
      PublishFiles(folder.Path(), {{"a.txt", "one"}, {"b.txt", "two"}, {"c.txt", "six"}});
  // With a bound of 2, payload 1 is kept and payload 2 is not, although it is only the second one
  // asked for: the bound goes by index.
  const auto release = ServedRelease::LoadCurrent(store, kLiveChannel, 2);
  std::vector<int> seen(16, -1);
  {
    // The threads are joined when this block ends, so every slot is written before it is read.
    // Each thread writes only its own slot, so no lock is needed.
    std::vector<std::jthread> racing;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      racing.emplace_back([&, i] { seen[i] = release->OpenPayload(1).Get(); });
    }
  }
  // Without this, sixteen failed opens would all be equal and pass the count below.
  EXPECT_GE(seen.front(), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 16);
  char byte = 0;
  // The handles the threads received are gone by now, so a successful read shows the release
  // itself keeps the descriptor open. pread takes its own offset and leaves the shared file
  // position alone.
  EXPECT_EQ(::pread(seen.front(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 't');

  // Both handles must live at once: if the first were closed, its number could be given out again
  // and the two would look the same.
  const auto first = release->OpenPayload(2);
  const auto second = release->OpenPayload(2);
  ASSERT_TRUE(first.Valid());
  EXPECT_NE(first.Get(), second.Get());

  outside.Write("secret", "abc");
  // Payload 0 is within the bound but has not been opened yet, so its first open meets the link.
  fs::remove(PayloadOf(store, id, 0));
  fs::create_symlink(outside.Path() / "secret", PayloadOf(store, id, 0));
  errno = 0;
  EXPECT_FALSE(release->OpenPayload(0).Valid());
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace updater::server
