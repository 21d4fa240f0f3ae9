// What the store's tests share: releases published into channels, and the damage a disk or a hand
// does to a store.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "server/publish/publish.h"
#include "server/store/store.h"
#include "tests/support/temp_folder.h"

namespace updater::test {

// Publishes `files` (name to content) as one release into the channel; its id.
inline std::string PublishFiles(const std::filesystem::path& store,
                                const std::map<std::string, std::string>& files,
                                std::string_view channel = server::kLiveChannel) {
  TempFolder source;
  for (const auto& [name, content] : files) source.Write(name, content);
  server::PublishOptions options;
  options.store = store;
  options.source = source.Path();
  options.threads = 1;
  options.channel = channel;
  return server::Publish(options).release;
}

// The payload file of entry `index` in the release.
inline std::filesystem::path PayloadOf(const server::Store& store, const std::string& id,
                                       std::size_t index) {
  return store.Release(id) / "payloads" / std::to_string(index);
}

// Rewrites the release's manifest by hand: `edit` changes its text.
inline void EditManifest(const server::Store& store, const std::string& id,
                         const std::function<void(std::string&)>& edit) {
  const std::filesystem::path manifest = store.Release(id) / "manifest";
  std::ifstream in(manifest, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  in.close();
  edit(text);
  std::filesystem::remove(manifest);
  std::ofstream(manifest, std::ios::binary) << text;
}

// Flips one bit of the file in place, as a failing disk does; every link to it sees the change.
inline void FlipBit(const std::filesystem::path& file, off_t at) {
  std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << file;
  char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
  byte = static_cast<char>(byte ^ 0x10);
  ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
  ::close(fd);
}

// Expects `call` to throw a StoreError whose text holds `says`; the text, empty when none came.
inline std::string ExpectThrowsSaying(const std::function<void()>& call, const std::string& says) {
  try {
    call();
    ADD_FAILURE() << "no error; expected one saying " << says;
  } catch (const server::StoreError& error) {
    EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    return error.what();
  }
  return {};
}

}  // namespace updater::test
