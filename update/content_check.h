// A received file's bytes checked against the signed index as they stream to disk: counted, and
// hashed with SHA-256. Private to the update client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/release_crypto.h"
#include "update/release_index.h"

namespace updater {

// A received file's bytes against what the index says of it: counted and hashed as they arrive
// (on the fetch's writing thread, beside the write).
class ContentCheck {
 public:
  explicit ContentCheck(const IndexedFile& expected) : expected_(expected) {}
  ContentCheck(const ContentCheck&) = delete;
  ContentCheck& operator=(const ContentCheck&) = delete;

  // Takes the next bytes; false once there are more than the index's size (or the hash failed),
  // when the rest need not be written. Never throws.
  bool Take(std::span<const std::byte> bytes) noexcept;
  // After the last byte: the size and the SHA-256 are the index's.
  bool Matches();

 private:
  const IndexedFile& expected_;
  platform::Sha256 hash_;
  std::uint64_t taken_ = 0;
  bool failed_ = false;
};

}  // namespace updater
