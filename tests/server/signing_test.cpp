// Signed releases as a studio makes them with the update-server program: keygen, publish --sign,
// rollback and promote re-signing, endorse. The index each writes is read back by the test's own
// reader of the documented format and its signature checked with libcrypto.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/checksum.h"
#include "server/sign/release_index.h"
#include "server/sign/signing_key.h"
#include "server/store/manifest.h"
#include "tests/server/program_run.h"
#include "tests/server/signed_index_reader.h"
#include "tests/support/temp_folder.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunUpdateServer;
using test::TempFolder;

std::string Shown(const ProgramRun& ran) {
  return "exit " + std::to_string(ran.exit_code) + "\nstdout:\n" + ran.out + "stderr:\n" + ran.err;
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Writes a private key of another kind than the studio's (`algorithm`, `parameter` as
// EVP_PKEY_Q_keygen takes them) as PEM PKCS#8, mode 0600.
// With a pass phrase, the key is encrypted.
void WriteOtherKey(const fs::path& path, const char* algorithm, const char* curve, size_t bits,
                   const char* pass_phrase = nullptr) {
  EVP_PKEY* key = curve ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, curve)
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, bits);
  ASSERT_NE(key, nullptr);
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  if (pass_phrase) {
    PEM_write_PrivateKey(file, key, EVP_aes_256_cbc(),
                         reinterpret_cast<const unsigned char*>(pass_phrase),
                         static_cast<int>(std::strlen(pass_phrase)), nullptr, nullptr);
  } else {
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  std::fclose(file);
  EVP_PKEY_free(key);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

class SigningTest : public testing::Test {
 protected:
  std::string S() const { return store_.Path().string(); }
  fs::path Key(const std::string& name = "studio.key") const { return keys_.Path() / name; }

  // Makes a key with the program; its public text.
  std::string Keygen(const std::string& name = "studio.key") {
    const ProgramRun ran = RunUpdateServer({"keygen", Key(name).string()});
    EXPECT_EQ(ran.exit_code, 0) << Shown(ran);
    outputs_ += ran.out + ran.err;
    return ran.out.substr(0, ran.out.find('\n'));
  }

  // Runs the command, expecting `exit_code`; its output is kept for the test that the key never
  // reaches it.
  ProgramRun Run(const std::vector<std::string>& arguments, int exit_code = 0) {
    const ProgramRun ran = RunUpdateServer(arguments);
    EXPECT_EQ(ran.exit_code, exit_code) << Shown(ran);
    outputs_ += ran.out + ran.err;
    return ran;
  }

  // Publishes `files` (name to content) signed with `key` (none: unsigned); the release's id.
  std::string Publish(const std::map<std::string, std::string>& files,
                      std::vector<std::string> flags = {}, const std::string& key = "studio.key") {
    TempFolder source;
    for (const auto& [name, content] : files) source.Write(name, content);
    std::vector<std::string> arguments = {"publish",   "--store", S(), source.Path().string(),
                                          "--threads", "1"};
    if (!key.empty()) arguments.insert(arguments.end(), {"--sign", Key(key).string()});
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    const ProgramRun ran = Run(arguments);
    const std::string said = "published release ";
    const auto at = ran.out.find(said);
    if (at == std::string::npos) return {};
    return ran.out.substr(at + said.size(), ran.out.find(':', at) - at - said.size());
  }

  fs::path ReleaseFolder(const std::string& id) const { return store_.Path() / "releases" / id; }
  std::string ChannelRelease(const std::string& channel = "live") const {
    const fs::path link =
        channel == "live" ? store_.Path() / "current" : store_.Path() / "channels" / channel;
    return fs::read_symlink(link).filename().string();
  }
  std::vector<ManifestEntry> Manifest(const std::string& id) const {
    return DecodeManifest(FileText(ReleaseFolder(id) / "manifest"));
  }

  // Release `id`'s index, read and checked as an updater holding `trusted` checks it: the first
  // entry, the format, the signature, every other entry named with its content's size and hash.
  test::ReadIndex Index(const std::string& id, const std::string& trusted) {
    SCOPED_TRACE("release " + id);
    const std::vector<ManifestEntry> entries = Manifest(id);
    EXPECT_FALSE(entries.empty());
    if (entries.empty()) return {};
    EXPECT_EQ(entries[0].name, "release.index");
    const std::string text = FileText(ReleaseFolder(id) / "payloads" / "0");
    EXPECT_FALSE(entries[0].packed);
    EXPECT_EQ(entries[0].payload_size, text.size());
    EXPECT_EQ(entries[0].checksum_text,
              ChecksumText(FileChecksum(std::as_bytes(std::span(text.data(), text.size())))));
    std::string why;
    const auto index = test::ReadReleaseIndexText(text, why);
    EXPECT_TRUE(index) << why << "\n" << text;
    if (!index) return {};
    EXPECT_EQ(index->release, id);
    EXPECT_TRUE(test::SignatureHolds(index->key, index->signed_text, index->signature)) << text;
    bool vouched = index->key == trusted;
    for (const auto& [older, signature] : index->endorsements) {
      if (older == trusted &&
          test::SignatureHolds(older, "updater-successor-key " + index->key, signature)) {
        vouched = true;
      }
    }
    EXPECT_TRUE(vouched) << "not signed by the trusted key nor endorsed by it:\n" << text;
    EXPECT_EQ(index->files.size() + 1, entries.size()) << text;
    for (std::size_t i = 1; i < entries.size() && i <= index->files.size(); ++i) {
      const test::ReadIndexFile& file = index->files[i - 1];
      EXPECT_EQ(file.name, entries[i].name);
      EXPECT_EQ(file.checksum_text, entries[i].checksum_text);
      std::string content = FileText(ReleaseFolder(id) / "payloads" / std::to_string(i));
      if (entries[i].packed) {
        std::vector<std::byte> plain(file.size);
        uLongf size = file.size;
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                             reinterpret_cast<const Bytef*>(content.data()), content.size()),
                  Z_OK);
        content.assign(reinterpret_cast<const char*>(plain.data()), size);
      }
      EXPECT_EQ(file.size, content.size()) << file.name;
      EXPECT_EQ(file.sha256, Sha256Hex(content)) << file.name;
    }
    return *index;
  }

  TempFolder store_;
  TempFolder keys_;
  std::string outputs_;  // everything every command printed
};

TEST_F(SigningTest, KeygenWritesAKeyOnlyItsOwnerReadsAndPrintsItsPublicTextAlone) {
  const mode_t umask_before = ::umask(0);  // keygen must not depend on the caller's umask
  const ProgramRun ran = Run({"keygen", Key().string()});
  ::umask(umask_before);
  struct stat info {};
  ASSERT_EQ(::stat(Key().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string pem = FileText(Key());
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "not PKCS#8";
  ASSERT_EQ(ran.out.size(), kPublicKeyTextLength + 1);
  const std::string text = ran.out.substr(0, kPublicKeyTextLength);
  const auto point = test::Base64Bytes(text);
  ASSERT_TRUE(point);
  ASSERT_EQ(point->size(), 65u);
  EXPECT_EQ((*point)[0], '\x04');
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(Run({"public-key", Key().string()}).out, text + "\n");

  // An existing file is never written over, whatever it is.
  const ProgramRun again = Run({"keygen", Key().string()}, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << Shown(again);
  EXPECT_EQ(FileText(Key()), pem);
  fs::create_symlink(Key(), Key("link.key"));
  Run({"keygen", Key("link.key").string()}, 1);
  EXPECT_EQ(FileText(Key()), pem);
  Run({"keygen"}, 2);
  Run({"keygen", Key("a").string(), Key("b").string()}, 2);
  EXPECT_FALSE(fs::exists(Key("a")));
}

TEST_F(SigningTest, KeyFilesThatCannotSignAreRefusedBeforeTheStoreIsMade) {
  Keygen();
  const std::string good = FileText(Key());
  std::ofstream(Key("group.key")) << good;
  fs::permissions(Key("group.key"), static_cast<fs::perms>(0640));
  std::ofstream(Key("others.key")) << good;
  fs::permissions(Key("others.key"), static_cast<fs::perms>(0604));
  std::ofstream(Key("text.key")) << "not a key\n";
  fs::permissions(Key("text.key"), static_cast<fs::perms>(0600));
  std::ofstream(Key("public.key")) << Run({"public-key", Key().string()}).out;
  fs::permissions(Key("public.key"), static_cast<fs::perms>(0600));
  WriteOtherKey(Key("p384.key"), "EC", "P-384", 0);
  WriteOtherKey(Key("rsa.key"), "RSA", nullptr, 2048);
  WriteOtherKey(Key("encrypted.key"), "EC", "P-256", 0, "a pass phrase");
  fs::create_directory(Key("folder.key"));
  fs::permissions(Key("folder.key"), static_cast<fs::perms>(0700));
  const struct {
    std::string file;
    std::string says;
  } cases[] = {
      {"missing.key", "cannot open the key file"},
      {"folder.key", "is no plain file"},
      {"group.key", "may be read or written by other users than its owner (mode 0640)"},
      {"others.key", "(mode 0604)"},
      {"text.key", "holds no private key"},
      {"public.key", "holds no private key"},
      {"p384.key", "holds no P-256 key"},
      {"rsa.key", "holds no P-256 key"},
      {"encrypted.key", "not encrypted"},  // refused, never waiting for a pass phrase
  };
  TempFolder source;
  source.Write("a.txt", "a");
  for (const auto& [file, says] : cases) {
    SCOPED_TRACE(file);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"publish", "--store", S(), source.Path().string(), "--sign",
                                   Key(file).string()},
          std::vector<std::string>{"endorse", "--old", Key(file).string(), "--new",
                                   Key().string()}}) {
      const ProgramRun ran = Run(command, 1);
      EXPECT_NE(ran.err.find(says), std::string::npos) << Shown(ran);
    }
    EXPECT_FALSE(fs::exists(store_.Path() / "objects")) << "the store was written";
  }
}

TEST_F(SigningTest, ASignedPublishListsItsIndexFirstAsTheFormatSays) {
  const std::string key = Keygen();
  const std::time_t before = std::time(nullptr);
  const std::string packed(100000, 'p');
  const std::string id = Publish({{"readme.txt", "Duskrun 1.6\n"},
                                  {"data/maps/town.map", packed},
                                  {"data/empty.ini", ""},
                                  {"data/Release.Index.bak", "close to the index's name"}});
  const std::time_t after = std::time(nullptr);
  ASSERT_FALSE(id.empty());
  const test::ReadIndex index = Index(id, key);
  EXPECT_EQ(index.channel, "live");
  EXPECT_EQ(index.sequence, 1u);
  EXPECT_EQ(index.key, key);
  EXPECT_TRUE(index.endorsements.empty());
  std::tm parts{};
  ASSERT_NE(::strptime(index.signed_at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr);
  const std::time_t signed_at = ::timegm(&parts);
  EXPECT_GE(signed_at, before);
  EXPECT_LE(signed_at, after);
  ASSERT_EQ(index.files.size(), 4u);
  EXPECT_TRUE(Manifest(id)[2].packed || Manifest(id)[3].packed) << "no packed payload tested";
  EXPECT_EQ(FileText(store_.Path() / "sequence"), "1\n");

  // One byte of the signed text changed, and the signature no longer holds: the check can fail.
  std::string changed = index.signed_text;
  changed[changed.find("file ") + 5] ^= 1;
  EXPECT_FALSE(test::SignatureHolds(index.key, changed, index.signature));

  // The store stays one a server and verify take.
  const ProgramRun verified = Run({"verify", "--store", S()});
  EXPECT_NE(verified.out.find("intact"), std::string::npos);
}

// Every index the store signs carries a higher number than any before it: publishes to any
// channel, promotes, rollbacks; a rollback's new release serves the old build's files.
TEST_F(SigningTest, TheSequenceGrowsAcrossCommandsAndChannels) {
  const std::string key = Keygen();
  const std::string sign = Key().string();
  std::vector<std::uint64_t> sequences;
  const auto note = [&](const std::string& channel) {
    const test::ReadIndex index = Index(ChannelRelease(channel), key);
    EXPECT_EQ(index.channel, channel);
    sequences.push_back(index.sequence);
    return index;
  };
  const std::string week1 = Publish({{"a.txt", "1"}, {"b.txt", "same"}});
  const test::ReadIndex first = note("live");
  Publish({{"a.txt", "2"}, {"b.txt", "same"}}, {"--channel", "beta"});
  const test::ReadIndex beta = note("beta");
  Run({"promote", "--store", S(), "--from", "beta", "--sign", sign});
  const test::ReadIndex promoted = note("live");
  EXPECT_NE(ChannelRelease("live"), ChannelRelease("beta")) << "promote signed nothing new";
  Publish({{"q.txt", "qa"}}, {"--channel", "qa"});
  note("qa");
  const ProgramRun rolled = Run({"rollback", "--store", S(), "--sign", sign});
  EXPECT_NE(rolled.out.find("serves the files of release " + week1), std::string::npos)
      << Shown(rolled);
  const test::ReadIndex back = note("live");
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    EXPECT_GT(sequences[i], sequences[i - 1]) << "step " << i;
  }
  EXPECT_EQ(FileText(store_.Path() / "sequence"), std::to_string(sequences.back()) + "\n");

  // What the re-signed releases vouch for is the build they serve, file for file.
  const auto files_of = [](const test::ReadIndex& index) {
    std::vector<std::string> lines;
    for (const auto& file : index.files) {
      lines.push_back(std::to_string(file.size) + " " + file.sha256 + " " + file.checksum_text +
                      " " + file.name);
    }
    return lines;
  };
  EXPECT_EQ(files_of(promoted), files_of(beta));
  EXPECT_EQ(files_of(back), files_of(first));
  EXPECT_EQ(FileText(ReleaseFolder(ChannelRelease("live")) / "resigned-from"), week1 + "\n");

  // The history is read by build: live serves week 1's files again, and a rollback from there
  // never goes "back" to them, nor to the promoted build it was rolled back from.
  const ProgramRun again = Run({"rollback", "--store", S(), "--sign", sign}, 1);
  EXPECT_NE(again.err.find("has no release to go back to"), std::string::npos) << Shown(again);
  const ProgramRun status = Run({"status", "--store", S()});
  EXPECT_NE(status.out.find("now; rollback has nowhere to go"), std::string::npos) << status.out;

  // A promote of live to itself re-signs the same build: a fresh signing time and number.
  Run({"promote", "--store", S(), "--from", "live", "--sign", sign});
  const test::ReadIndex fresh = note("live");
  EXPECT_GT(fresh.sequence, back.sequence);
  EXPECT_EQ(files_of(fresh), files_of(first));
  Run({"rollback", "--store", S(), "--sign", sign}, 1);

  // Unsigned steering still works on a signed store, as before.
  Run({"rollback", "--store", S(), "--channel", "beta"}, 1);
  Run({"promote", "--store", S(), "--from", "qa", "--channel", "beta"});
  EXPECT_EQ(ChannelRelease("beta"), ChannelRelease("qa"));
}

TEST_F(SigningTest, ConcurrentSignedPublishesTakeDistinctNumbers) {
  Keygen();
  constexpr int kPublishes = 6;
  std::vector<std::unique_ptr<TempFolder>> sources;
  std::vector<std::unique_ptr<test::RunningProgram>> running;
  for (int i = 0; i < kPublishes; ++i) {
    sources.push_back(std::make_unique<TempFolder>());
    sources.back()->Write("a.txt", "build " + std::to_string(i));
    running.push_back(std::make_unique<test::RunningProgram>(test::UpdateServer(
        {"publish", "--store", S(), sources.back()->Path().string(), "--threads", "1", "--channel",
         "c" + std::to_string(i % 3), "--sign", Key().string()})));
  }
  for (auto& program : running) {
    const ProgramRun ran = program->Finish();
    EXPECT_EQ(ran.exit_code, 0) << Shown(ran);
  }
  std::set<std::uint64_t> sequences;
  std::set<std::string> releases;
  for (const auto& entry : fs::directory_iterator(store_.Path() / "releases")) {
    const std::string text = FileText(entry.path() / "payloads" / "0");
    std::string why;
    const auto index = test::ReadReleaseIndexText(text, why);
    ASSERT_TRUE(index) << why;
    sequences.insert(index->sequence);
    releases.insert(index->release);
  }
  EXPECT_EQ(sequences.size(), static_cast<std::size_t>(kPublishes));
  EXPECT_EQ(releases.size(), static_cast<std::size_t>(kPublishes));
  EXPECT_EQ(*sequences.rbegin(), static_cast<std::uint64_t>(kPublishes));
}

// A store whose counter did not come with it (copied by sync, restored) signs above every index
// it holds; a counter no store wrote stops signing rather than start again low.
TEST_F(SigningTest, TheCounterNeverFallsBelowWhatTheStoreHolds) {
  const std::string key = Keygen();
  Publish({{"a.txt", "1"}});
  Publish({{"a.txt", "2"}});
  fs::remove(store_.Path() / "sequence");
  Publish({{"a.txt", "3"}});
  EXPECT_EQ(Index(ChannelRelease(), key).sequence, 3u);

  std::ofstream(store_.Path() / "sequence") << "seven\n";
  TempFolder source;
  source.Write("a.txt", "4");
  const ProgramRun ran =
      Run({"publish", "--store", S(), source.Path().string(), "--sign", Key().string()}, 1);
  EXPECT_NE(ran.err.find("holds no sequence number"), std::string::npos) << Shown(ran);
  EXPECT_EQ(Index(ChannelRelease(), key).sequence, 3u) << "live changed";
}

TEST_F(SigningTest, EndorsementsCarryAKeyChange) {
  const std::string first = Keygen("first.key");
  const std::string second = Keygen("second.key");
  const std::string third = Keygen("third.key");
  // Each older key endorses the newest, by its file or by its public text.
  const ProgramRun by_first =
      Run({"endorse", "--old", Key("first.key").string(), "--new", Key("third.key").string()});
  const ProgramRun by_second =
      Run({"endorse", "--old", Key("second.key").string(), "--new", third});
  std::ofstream(keys_.Path() / "third.endorsements") << by_first.out << by_second.out;
  std::ofstream(keys_.Path() / "second.endorsements") << by_second.out;
  const std::string endorsements = (keys_.Path() / "third.endorsements").string();

  const std::string id = Publish({{"a.txt", "a"}}, {"--endorsement", endorsements}, "third.key");
  for (const std::string& trusted : {first, second, third}) {
    const test::ReadIndex index = Index(id, trusted);
    EXPECT_EQ(index.key, third);
    ASSERT_EQ(index.endorsements.size(), 2u);
    EXPECT_EQ(index.endorsements[0].first, first);
    EXPECT_EQ(index.endorsements[1].first, second);
  }
  // A rollback or promote carries them too.
  Publish({{"a.txt", "b"}}, {"--endorsement", endorsements, "--channel", "beta"}, "third.key");
  Run({"promote", "--store", S(), "--from", "beta", "--sign", Key("third.key").string(),
       "--endorsement", endorsements});
  EXPECT_EQ(Index(ChannelRelease(), first).endorsements.size(), 2u);

  // Endorsements that do not vouch for the signing key are refused, naming the line.
  std::ofstream(keys_.Path() / "garbled") << "endorsement " << first << " AAAA\n";
  std::ofstream(keys_.Path() / "empty") << "\n";
  std::ofstream(keys_.Path() / "self")
      << Run({"endorse", "--old", Key("first.key").string(), "--new", Key("second.key").string()})
             .out;
  const struct {
    std::string key, file, says;
  } refused[] = {
      {"second.key", endorsements, "line 1: its older key did not endorse the signing key"},
      {"third.key", (keys_.Path() / "garbled").string(), "garbled line 1: its older key"},
      {"first.key", (keys_.Path() / "self").string(), "self line 1: the signing key endorses"},
      {"third.key", (keys_.Path() / "missing").string(), "cannot read the endorsements"},
      {"third.key", keys_.Path().string(), "cannot read the endorsements"},
      {"third.key", (keys_.Path() / "empty").string(), "empty hold no line"},
  };
  const std::string live = ChannelRelease();
  for (const auto& [signing, file, says] : refused) {
    SCOPED_TRACE(file + " with " + signing);
    TempFolder source;
    source.Write("a.txt", "c");
    const ProgramRun ran = Run({"publish", "--store", S(), source.Path().string(), "--sign",
                                Key(signing).string(), "--endorsement", file},
                               1);
    EXPECT_NE(ran.err.find(says), std::string::npos) << Shown(ran);
  }
  EXPECT_EQ(ChannelRelease(), live);
  Run({"endorse", "--old", Key("first.key").string(), "--new", Key("first.key").string()}, 1);
  Run({"endorse", "--old", Key("first.key").string()}, 2);
}

TEST_F(SigningTest, RefusesWhatAnIndexCannotVouchFor) {
  Keygen();
  // A build's own file of the index's name (as Windows reads names) would overwrite it.
  for (const std::string name : {"release.index", "RELEASE.INDEX", "Release.Index"}) {
    SCOPED_TRACE(name);
    TempFolder source;
    source.Write(name, "the build's own");
    const ProgramRun ran =
        Run({"publish", "--store", S(), source.Path().string(), "--sign", Key().string()}, 1);
    EXPECT_NE(ran.err.find("a file named as the index"), std::string::npos) << Shown(ran);
    EXPECT_FALSE(fs::exists(store_.Path() / "current"));
    EXPECT_FALSE(fs::exists(store_.Path() / "sequence"));
  }
  // Unsigned, it is the build's file as before.
  EXPECT_FALSE(Publish({{"release.index", "the build's own"}}, {}, "").empty());

  TempFolder source;
  source.Write("a.txt", "a");
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"publish", "--store", S(), source.Path().string(), "--endorsement",
                                 Key().string()},
        std::vector<std::string>{"rollback", "--store", S(), "--endorsement", Key().string()},
        std::vector<std::string>{"promote", "--store", S(), "--from", "live", "--dry-run", "--sign",
                                 Key().string()}}) {
    SCOPED_TRACE(testing::PrintToString(line));
    const ProgramRun ran = Run(line, 2);
    EXPECT_NE(ran.err.find("usage:"), std::string::npos);
  }

  // Names holding a line break cannot be signed (publish refuses them before, for the list).
  const SigningKey key = SigningKey::FromFile(Key());
  for (const std::string& name :
       {std::string("a\nb"), std::string("a\rb"), std::string("\n"), std::string("")}) {
    SCOPED_TRACE(testing::PrintToString(name));
    ReleaseIndexFields fields{"000001-x", "live", 1, 0, {}, {{name, 1, std::string(64, 'a'), "1"}}};
    EXPECT_THROW(WriteReleaseIndex(fields, key), SigningError);
  }
  const struct {
    ReleaseIndexFields fields;
    const char* problem;
  } fields_refused[] = {
      {{"000001-x", "live", 0, 0, {}, {}}, "sequence 0"},
      {{"000001-x", "live", kLargestSequence + 1, 0, {}, {}}, "sequence 2^63"},
      {{"000001 x", "live", 1, 0, {}, {}}, "an id with a space"},
      {{"000001-x", "live", 1, 0, {}, {{"a", 1, std::string(64, 'A'), "1"}}}, "upper hex"},
      {{"000001-x", "live", 1, 0, {}, {{"a", 1, std::string(63, 'a'), "1"}}}, "short hash"},
      {{"000001-x", "live", 1, 0, {}, {{"a", 1, std::string(64, 'a'), "1 2"}}}, "checksum"},
  };
  for (const auto& [fields, problem] : fields_refused) {
    SCOPED_TRACE(problem);
    EXPECT_THROW(WriteReleaseIndex(fields, key), SigningError);
  }
  const ReleaseIndexFields fine{"000001-x", "live", kLargestSequence, 0, {}, {}};
  EXPECT_NE(WriteReleaseIndex(fine, key).find("\nsequence 9223372036854775807\n"),
            std::string::npos);
}

TEST_F(SigningTest, UnsignedAndDryRunPublishesWriteNoIndexNorNumber) {
  const std::string unsigned_id = Publish({{"a.txt", "a"}}, {}, "");
  for (const ManifestEntry& entry : Manifest(unsigned_id)) EXPECT_NE(entry.name, "release.index");
  EXPECT_FALSE(fs::exists(store_.Path() / "sequence"));

  Keygen();
  const auto objects = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store_.Path() / "objects"))
      names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = objects();
  TempFolder source;
  source.Write("a.txt", "b");
  const ProgramRun ran = Run(
      {"publish", "--store", S(), source.Path().string(), "--dry-run", "--sign", Key().string()});
  EXPECT_NE(ran.out.find("release.index"), std::string::npos) << "the index is not costed";
  EXPECT_EQ(objects(), before);
  EXPECT_FALSE(fs::exists(store_.Path() / "sequence"));
  EXPECT_EQ(ChannelRelease(), unsigned_id);
}

// A channel that served signed releases warns of a change that updaters requiring the signature
// refuse: an unsigned publish, an unsigned rollback to an older index.
TEST_F(SigningTest, AnUnsignedChangeOfASignedChannelIsWarnedOf) {
  Keygen();
  const std::string unsigned_id = Publish({{"a.txt", "0"}}, {}, "");
  const std::string signed_id = Publish({{"a.txt", "1"}});
  ProgramRun ran = Run({"rollback", "--store", S()});
  EXPECT_NE(ran.err.find("warning: channel live: release " + unsigned_id +
                         ": it is not signed, and release " + signed_id + " was"),
            std::string::npos)
      << Shown(ran);
  Publish({{"a.txt", "2"}});
  Publish({{"a.txt", "3"}});
  ran = Run({"rollback", "--store", S()});
  EXPECT_NE(ran.err.find(": its index is older (sequence 2) than the one of release"),
            std::string::npos)
      << Shown(ran);
  TempFolder source;
  source.Write("a.txt", "4");
  ran = Run({"publish", "--store", S(), source.Path().string()});
  EXPECT_NE(ran.err.find("it is not signed"), std::string::npos) << Shown(ran);
  // Signed changes, and changes of channels that never were signed, warn of nothing.
  ran = Run({"rollback", "--store", S(), "--sign", Key().string()});
  EXPECT_EQ(ran.err.find("warning"), std::string::npos) << Shown(ran);
  Publish({{"a.txt", "5"}}, {"--channel", "beta"}, "");
  ran = Run({"publish", "--store", S(), source.Path().string(), "--channel", "beta"});
  EXPECT_EQ(ran.err.find("warning: channel"), std::string::npos) << Shown(ran);
}

// The private key reaches no output of any command: only its public text does.
TEST_F(SigningTest, TheKeyNeverReachesTheOutput) {
  Keygen();
  Keygen("next.key");
  Publish({{"a.txt", "1"}});
  Publish({{"a.txt", "2"}});
  Run({"rollback", "--store", S(), "--sign", Key().string()});
  Run({"endorse", "--old", Key().string(), "--new", Key("next.key").string()});
  Run({"public-key", Key().string()});
  std::ofstream(keys_.Path() / "bad") << "endorsement x y\n";
  TempFolder source;
  source.Write("a.txt", "3");
  Run({"publish", "--store", S(), source.Path().string(), "--sign", Key().string(), "--endorsement",
       (keys_.Path() / "bad").string()},
      1);
  fs::permissions(Key(), static_cast<fs::perms>(0644));
  Run({"publish", "--store", S(), source.Path().string(), "--sign", Key().string()}, 1);
  for (const std::string name : {"studio.key", "next.key"}) {
    std::istringstream pem(FileText(Key(name)));
    std::string line;
    while (std::getline(pem, line)) {
      if (line.starts_with("-----")) continue;
      EXPECT_EQ(outputs_.find(line), std::string::npos) << "a line of " << name << " was printed";
    }
  }
  EXPECT_EQ(outputs_.find("PRIVATE"), std::string::npos);
}

}  // namespace
}  // namespace updater::server
