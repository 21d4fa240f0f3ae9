#include "server/serve/send_pacer.h"

#include <algorithm>
#include <memory>

namespace updater::server {

SendPacer::SendPacer(RateBudget* server, std::uint64_t own_rate) : server_(server) {
  if (own_rate > 0) own_ = std::make_unique<RateBudget>(own_rate, kConnectionTurn);
  if (server_) server_->Join();
  Chain();
}

void SendPacer::SharePlayers(std::shared_ptr<RateBudget> player) {
  if (!player || player_ || closed_) return;
  player_ = std::move(player);
  player_->Join();
  Chain();
}

void SendPacer::Chain() {
  chain_.clear();
  if (own_) chain_.push_back({&*own_, RateCap::Connection});
  if (player_) chain_.push_back({player_.get(), RateCap::Address});
  if (server_) chain_.push_back({server_, RateCap::Server});
}

void SendPacer::Close() {
  if (closed_) return;
  closed_ = true;
  GiveBack();
  if (server_) server_->Leave();
  if (player_) player_->Leave();
}

SendPacer::Answer SendPacer::Ask(std::uint64_t want, Clock::time_point now) {
  if (!Capped()) return {want, now, RateCap::Connection};
  Advance(now);
  // The next turn is reserved as soon as this one's bytes start to go, so that a connection whose
  // socket takes them slowly keeps its place among those waiting.
  const std::uint64_t quantum = Quantum();
  while (stage_ == kNone && want > allowed_ && allowed_ < quantum) {
    reserved_ = std::min(want - allowed_, quantum);
    stage_ = 0;
    due_ = chain_[0].budget->Reserve(reserved_, now);
    Advance(now);
  }
  if (allowed_ > 0) return {std::min(want, allowed_), now, RateCap::Connection};
  return {0, due_, chain_[stage_].cap};
}

// One turn's worth, small enough for the finest of the caps.
std::uint64_t SendPacer::Quantum() const {
  std::uint64_t quantum = UINT64_MAX;
  for (const Stage& stage : chain_) quantum = std::min(quantum, stage.budget->Quantum());
  return quantum;
}

// Takes the reservation on to the next budget once one is due, and into what may be sent once
// the last is due too.
void SendPacer::Advance(Clock::time_point now) {
  while (stage_ != kNone && due_ <= now) {
    if (++stage_ == chain_.size()) {
      stage_ = kNone;
      allowed_ += reserved_;
      reserved_ = 0;
      return;
    }
    due_ = chain_[stage_].budget->Reserve(reserved_, now);
  }
}

void SendPacer::Sent(std::uint64_t bytes) {
  if (Capped()) allowed_ -= std::min(allowed_, bytes);
}

void SendPacer::GiveBack() {
  // What is allowed was taken from every budget; a reservation waiting for a budget was taken
  // from that one and those before it.
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    const bool reserved_here = stage_ != kNone && i <= stage_;
    chain_[i].budget->GiveBack(allowed_ + (reserved_here ? reserved_ : 0));
  }
  allowed_ = 0;
  reserved_ = 0;
  stage_ = kNone;
}

}  // namespace updater::server
