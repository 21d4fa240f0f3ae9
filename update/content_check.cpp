/*
 * Counts each piece before hashing it and makes any failure final, so Matches cannot succeed after
 * one.
 */
#include "update/content_check.h"

#include <exception>

namespace updater {

bool ContentCheck::Take(std::span<const std::byte> bytes) noexcept {
  if (failed_) return false;
  taken_ += bytes.size();
  // For a size of 10, pieces of 6 and 5 fail at 11, unhashed.
  if (taken_ > expected_.size) {
    failed_ = true;
    return false;
  }
  try {
    hash_.Update(bytes);
  } catch (const std::exception&) {
    failed_ = true;
  }
  return !failed_;
}

bool ContentCheck::Matches() {
  if (failed_ || taken_ != expected_.size) return false;
  try {
    return hash_.Finish() == expected_.sha256;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace updater
