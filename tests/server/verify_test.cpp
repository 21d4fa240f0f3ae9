// The store's proof of being intact: each kind of damage a disk or a hand does is found, named
// with the releases it hurts, and an intact store passes.
#include "server/store/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "tests/server/server_fixture.h"
#include "tests/server/store_fixture.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::EditManifest;
using test::FlipBit;
using test::NoiseContent;
using test::PayloadOf;
using test::PublishFiles;
using test::TempFolder;
using test::TextContent;

// Two releases sharing every object but one: "pack.dat" packed, "noise.bin" plain.
struct TwoReleases {
  // Members are built in the order they are declared: the store needs the folder's path, and both
  // publishes come after it. The folder is destroyed last.
  TempFolder folder;
  Store store{folder.Path()};
  std::string first = PublishFiles(
      folder.Path(), {{"noise.bin", NoiseContent(3000, 1)}, {"pack.dat", TextContent(50'000, 1)}});
  std::string second = PublishFiles(folder.Path(), {{"noise.bin", NoiseContent(3000, 1)},
                                                    {"pack.dat", TextContent(50'000, 1)},
                                                    {"z.txt", "new"}});
  // The object that entry `index` of the first release links to.
  fs::path ObjectOf(std::size_t index) const {
    // A payload and its object are two names of one file on disk, so file identity finds the
    // object without knowing its name. This works only while the object is still in objects/.
    for (const auto& entry : fs::directory_iterator(store.Objects())) {
      if (fs::equivalent(entry.path(), PayloadOf(store, first, index))) return entry.path();
    }
    return {};
  }
};

TEST(VerifyTest, AnIntactStorePasses) {
  TwoReleases store;
  const VerifyReport report = Verify(store.store, 2);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.releases, 2u);
  // Five listed entries come to three objects: "noise.bin" and "pack.dat" each count once for both
  // releases.
  EXPECT_EQ(report.objects, 3u);
}

TEST(VerifyTest, FindsEachKindOfDamageAndTheReleasesItHurts) {
  struct Case {
    const char* what;
    std::function<void(TwoReleases&)> damage;
    std::size_t problems;
    std::vector<std::string> says;  // parts of one problem line, in order; "release 1", "2": ids
  };
  // The count is checked as strictly as the text: a flipped bit in a shared object is one problem
  // that names both releases, while a removed shared object makes two.
  const std::vector<Case> cases = {
      {"a flipped bit in a plain object",
       [](TwoReleases& s) { FlipBit(s.ObjectOf(0), 100); },
       1,
       {"damaged object objects/", ": its content's SHA-256 is ", "used by release 1, 2"}},
      {"a flipped bit in a packed object",
       [](TwoReleases& s) { FlipBit(s.ObjectOf(1), 40); },
       1,
       {"damaged object objects/", ".z9: ", "used by release 1, 2"}},
      {"a truncated object",
       [](TwoReleases& s) { fs::resize_file(s.ObjectOf(0), 2999); },
       3,
       {"release 1: payloads/0 (noise.bin, manifest line 2): 2999 bytes, listed with 3000"}},
      {"a missing payload",
       [](TwoReleases& s) { fs::remove(PayloadOf(s.store, s.second, 2)); },
       1,
       {"release 2: payloads/2 (z.txt, manifest line 4): No such file or directory"}},
      {"a manifest line that lies about the checksum",
       [](TwoReleases& s) {
         EditManifest(s.store, s.first, [](std::string& text) {
           // The pattern is 8 characters long with its newline, so adding 8 lands on the first
           // character of the checksum, which is then replaced up to the next space.
           const auto line = text.find("\nP 3000 ") + 8;
           text.replace(line, text.find(' ', line) - line, "12345");
         });
       },
       1,
       {"release 1: payloads/0 (noise.bin, manifest line 2): listed with checksum 12345, the "
        "content's is "}},
      {"a manifest line that calls a plain payload packed",
       [](TwoReleases& s) {
         // One past the newline is the 'P' itself; the size and checksum after it stay as they
         // were.
         EditManifest(s.store, s.first,
                      [](std::string& text) { text[text.find("\nP 3000 ") + 1] = 'Z'; });
       },
       1,
       {"release 1: payloads/0 (noise.bin, manifest line 2): listed packed, its object"}},
      {"a payload copied out of the store and damaged",
       [](TwoReleases& s) {
         const fs::path payload = PayloadOf(s.store, s.second, 2);
         // The name has to go first: the payload shares its file with the object, and writing
         // through it would change the object too. "NEW" is as long as "new", so the size still
         // agrees and only the checksum differs.
         fs::remove(payload);
         std::ofstream(payload) << "NEW";
       },
       1,
       {"release 2: payloads/2 (z.txt, manifest line 4): listed with checksum "}},
      {"a stray file in objects/",
       [](TwoReleases& s) { std::ofstream(s.store.Objects() / "stray.txt") << "notes"; },
       1,
       {"stray objects/stray.txt: no name a publish gives an object"}},
      {"a stray payload in a release",
       [](TwoReleases& s) {
         const fs::path payloads = s.store.Release(s.first) / "payloads";
         // Creating a file needs write permission on its folder; add keeps the permissions already
         // set.
         fs::permissions(payloads, fs::perms::owner_write, fs::perm_options::add);
         std::ofstream(payloads / "99") << "extra";
       },
       1,
       {"release 1: stray payloads/99: the manifest lists payloads/0 to payloads/1"}},
      {"a removed plain object whose bytes the releases' links still hold",
       [](TwoReleases& s) { fs::remove(s.ObjectOf(0)); },
       2,
       {"release 2: payloads/0 (noise.bin, manifest line 2): its object is missing from "
        "objects/ (content ",
        "); this payload still holds its bytes"}},
      {"a removed packed object",
       [](TwoReleases& s) { fs::remove(s.ObjectOf(1)); },
       2,
       {"release 1: payloads/1 (pack.dat, manifest line 3): its object is missing from ",
        " packed); this payload"}},
      {"an object replaced by a link to a copy of its content",
       [](TwoReleases& s) {
         const fs::path object = s.ObjectOf(0);
         // The copy has the same bytes, so what is left to report is the link itself, not its
         // content.
         fs::copy_file(object, s.folder.Path() / "copy");
         fs::remove(object);
         fs::create_symlink(s.folder.Path() / "copy", object);
       },
       1,
       {"damaged object objects/", ": a symbolic link, not the object's own file; ",
        "used by release 1, 2"}},
      {"a label that no publish writes",
       [](TwoReleases& s) { std::ofstream(s.store.Release(s.first) / "label") << "1.7\n\x1b[2J"; },
       1,
       {"release 1: label is no label a publish writes: a byte that is no printable ASCII"}},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    // A fresh store for each case keeps one damage from adding to the next one's count.
    TwoReleases store;
    bad.damage(store);
    const VerifyReport report = Verify(store.store, 2);
    EXPECT_EQ(report.problems.size(), bad.problems) << testing::PrintToString(report.problems);
    std::vector<std::string> parts;
    for (std::string part : bad.says) {
      // The ids exist only once the releases are published, so the table writes 1 and 2 for them;
      // here the last four characters, "1, 2", become the real pair.
      if (part.ends_with("release 1, 2"))
        part.replace(part.size() - 4, 4, store.first + ", " + store.second);
      // "release " is 8 characters long, so the digit to replace is at index 8.
      if (part.starts_with("release 1")) part.replace(8, 1, store.first);
      if (part.starts_with("release 2")) part.replace(8, 1, store.second);
      parts.push_back(part);
    }
    // One problem line holds every part, in order.
    const bool found =
        std::any_of(report.problems.begin(), report.problems.end(), [&](const std::string& line) {
          std::size_t at = 0;
          for (const auto& part : parts) {
            // The search goes on from where the previous part was found, so parts that stand in
            // another order do not match.
            at = line.find(part, at);
            if (at == std::string::npos) return false;
          }
          return true;
        });
    EXPECT_TRUE(found) << testing::PrintToString(parts)
                       << "\nin: " << testing::PrintToString(report.problems);
  }
}

}  // namespace
}  // namespace updater::server
