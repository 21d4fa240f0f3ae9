#include "update/content_check.h"

#include <exception>

namespace updater {

HashWorker::HashWorker() : thread_([this] { Run(); }) {}

HashWorker::~HashWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool HashWorker::Hash(platform::Sha256& hash, std::span<const std::byte> bytes) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pieces_.size() < kPiecesInHand; });
  if (failed_) return false;
  pieces_.push_back({&hash, bytes});
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool HashWorker::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pieces_.empty(); });
  const bool hashed = !failed_;
  failed_ = false;  // the next file starts afresh
  return hashed;
}

void HashWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !pieces_.empty() || stopping_; });
    if (pieces_.empty()) return;
    const Piece piece = pieces_.front();
    lock.unlock();
    bool hashed = true;
    try {
      piece.hash->Update(piece.bytes);
    } catch (const std::exception&) {
      hashed = false;
    }
    lock.lock();
    if (!hashed) failed_ = true;
    pieces_.pop_front();
    changed_.notify_all();
  }
}

ContentCheck::~ContentCheck() {
  if (worker_ != nullptr) worker_->Wait();  // the worker may still hash into hash_
}

bool ContentCheck::Take(std::span<const std::byte> bytes) noexcept {
  if (failed_) return false;
  taken_ += bytes.size();
  if (taken_ > expected_.size) {
    failed_ = true;
    return false;
  }
  if (worker_ != nullptr) {
    failed_ = !worker_->Hash(hash_, bytes);
    return !failed_;
  }
  try {
    hash_.Update(bytes);
  } catch (const std::exception&) {
    failed_ = true;
  }
  return !failed_;
}

bool ContentCheck::Matches() {
  if (worker_ != nullptr && !worker_->Wait()) failed_ = true;
  if (failed_ || taken_ != expected_.size) return false;
  try {
    return hash_.Finish() == expected_.sha256;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace updater
