#include "server/send_pacer.h"

#include <algorithm>

namespace updater::server {

SendPacer::SendPacer(RateBudget* server, std::uint64_t own_rate) : server_(server) {
  if (own_rate > 0) own_.emplace(own_rate);
}

SendPacer::Answer SendPacer::Ask(std::uint64_t want, Clock::time_point now) {
  if (!Capped()) return {want, now, RateCap::Connection};
  if (allowed_ == 0 && stage_ == Stage::None) {
    // One turn's worth, small enough for the finer of the two caps.
    std::uint64_t quantum = own_ ? own_->Quantum() : server_->Quantum();
    if (server_) quantum = std::min(quantum, server_->Quantum());
    reserved_ = std::min(want, quantum);
    if (own_) {
      due_ = own_->Reserve(reserved_, now);
      stage_ = Stage::Own;
    } else {
      due_ = server_->Reserve(reserved_, now);
      stage_ = Stage::Server;
    }
  }
  if (stage_ == Stage::Own) {
    if (due_ > now) return {0, due_, RateCap::Connection};
    if (server_) {
      due_ = server_->Reserve(reserved_, now);
      stage_ = Stage::Server;
    }
  }
  if (stage_ == Stage::Server && due_ > now) return {0, due_, RateCap::Server};
  if (stage_ != Stage::None) {
    allowed_ += reserved_;
    reserved_ = 0;
    stage_ = Stage::None;
  }
  return {std::min(want, allowed_), now, RateCap::Connection};
}

void SendPacer::Sent(std::uint64_t bytes) {
  if (Capped()) allowed_ -= std::min(allowed_, bytes);
}

void SendPacer::GiveBack() {
  // What is allowed was taken from every budget; a reservation waiting for the server's was
  // taken from both, one waiting for its own from that alone.
  const std::uint64_t from_both = allowed_ + (stage_ == Stage::Server ? reserved_ : 0);
  const std::uint64_t from_own = from_both + (stage_ == Stage::Own ? reserved_ : 0);
  if (own_) own_->GiveBack(from_own);
  if (server_) server_->GiveBack(from_both);
  allowed_ = 0;
  reserved_ = 0;
  stage_ = Stage::None;
}

}  // namespace updater::server
