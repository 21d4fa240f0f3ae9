#include "server/serve/send_pacer.h"

#include <algorithm>

namespace updater::server {

SendPacer::SendPacer(RateBudget* server, std::uint64_t own_rate) : server_(server) {
  if (own_rate > 0) own_.emplace(own_rate, kConnectionTurn);
  if (server_) server_->Join();
}

void SendPacer::Close() {
  if (closed_) return;
  closed_ = true;
  GiveBack();
  if (server_) server_->Leave();
}

SendPacer::Answer SendPacer::Ask(std::uint64_t want, Clock::time_point now) {
  if (!Capped()) return {want, now, RateCap::Connection};
  Advance(now);
  // The next turn is reserved as soon as this one's bytes start to go, so that a connection whose
  // socket takes them slowly keeps its place among those waiting.
  const std::uint64_t quantum = Quantum();
  while (stage_ == Stage::None && want > allowed_ && allowed_ < quantum) {
    reserved_ = std::min(want - allowed_, quantum);
    if (own_) {
      due_ = own_->Reserve(reserved_, now);
      stage_ = Stage::Own;
    } else {
      due_ = server_->Reserve(reserved_, now);
      stage_ = Stage::Server;
    }
    Advance(now);
  }
  if (allowed_ > 0) return {std::min(want, allowed_), now, RateCap::Connection};
  return {0, due_, stage_ == Stage::Own ? RateCap::Connection : RateCap::Server};
}

// One turn's worth, small enough for the finer of the two caps.
std::uint64_t SendPacer::Quantum() const {
  if (own_ && server_) return std::min(own_->Quantum(), server_->Quantum());
  return own_ ? own_->Quantum() : server_->Quantum();
}

// Takes the reservation on to the server's budget once its own is due, and into what may be
// sent once that is due too.
void SendPacer::Advance(Clock::time_point now) {
  if (stage_ == Stage::Own && due_ <= now) {
    if (server_) {
      due_ = server_->Reserve(reserved_, now);
      stage_ = Stage::Server;
    } else {
      stage_ = Stage::None;
    }
  }
  if (stage_ == Stage::Server && due_ <= now) stage_ = Stage::None;
  if (stage_ == Stage::None) {
    allowed_ += reserved_;
    reserved_ = 0;
  }
}

void SendPacer::Sent(std::uint64_t bytes) {
  if (Capped()) allowed_ -= std::min(allowed_, bytes);
}

void SendPacer::Charge(std::uint64_t bytes, Clock::time_point now) {
  if (own_) own_->Reserve(bytes, now);
  if (server_) server_->Reserve(bytes, now);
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
