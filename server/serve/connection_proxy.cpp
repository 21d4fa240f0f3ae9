// A balancer's connection: its PROXY header, due by the line deadline, names the player to log,
// count and limit, or says it is the balancer's own health check.
#include <cstring>

#include "server/serve/connection.h"

namespace updater::server {

// The `count` bytes just read into the handler's room, while the header is awaited. Once it is
// whole, the bytes after it are the handler's. False when the connection ended.
bool Connection::TakeProxyHeader(std::size_t count) {
  using Header = ProxyHeaderParser::Result::Kind;
  const std::span<char> room = handler_.Room();
  const ProxyHeaderParser::Result result = proxy_header_->Feed({room.data(), count});
  switch (result.kind) {
    case Header::NeedMore:
      return true;
    case Header::NotAHeader:
      Finish(Ending::NoProxyHeader);
      return false;
    case Header::Bad:
      Finish(Ending::BadProxyHeader, result.reason);
      return false;
    case Header::NoAddress:
      CountAs(Kind::HealthCheck);
      break;
    case Header::Proxied: {
      client_ = ClientName(result.source) + " via " + client_;
      Refusal refusal = Refusal::MaxPerAddress;
      auto key = owner_.TakeAddress(result.source.address(), refusal);
      if (!key) {
        Refuse(refusal);
        return false;
      }
      address_key_ = std::move(*key);
      SharePlayerBudget();
      CountAs(Kind::Dialogue);
      break;
    }
  }
  // The watch's look at the header's deadline finds none to wait for.
  proxy_header_.reset();
  const std::size_t rest = count - result.used;
  std::memmove(room.data(), room.data() + result.used, rest);
  handler_.Received(rest);
  return true;
}

}  // namespace updater::server
