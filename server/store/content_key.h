// The name a payload is kept under in the store: the SHA-256 of the file's content, in hex. Equal
// keys mean equal content, so an unchanged file finds its payloads of earlier publishes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace updater::server {

class ContentKey {
 public:
  ContentKey();
  ~ContentKey();
  ContentKey(const ContentKey&) = delete;
  ContentKey& operator=(const ContentKey&) = delete;

  void Add(std::span<const std::byte> bytes);
  // The key of everything added; the object starts over afterwards.
  std::string Finish();

 private:
  struct Digest;
  std::unique_ptr<Digest> digest_;
};

}  // namespace updater::server
