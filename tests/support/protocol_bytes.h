// The protocol's bytes as tests script and compare them: the client's requests, and the
// server's greeting and list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/script_peer.h"
#include "update/protocol.h"

namespace updater::test {

inline const std::string kHello = protocol::Line(protocol::kHello);
inline const std::string kListRequest = protocol::Line(protocol::kListRequest);
inline const std::string kBye = protocol::Line(protocol::kBye);

inline std::string Request(std::string_view name) {
  return protocol::Line(protocol::kGet) + protocol::Line(name);
}

// The server's list as sent after its header: the count, then a name and a checksum line each.
inline std::string ListBody(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes = Le32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, checksum] : entries)
    bytes += protocol::Line(name) + protocol::Line(checksum);
  return bytes;
}

// Scripts a well-behaved greeting and list; the rest of the script follows.
template <typename Peer>  // a ScriptPeer, or a ClockedPeer
Peer& GreetAndList(Peer& peer, const std::string& list_body) {
  return peer.Expect(kHello)
      .Send(protocol::Line(protocol::kGreetings))
      .Expect(kListRequest)
      .Send(protocol::Line(protocol::kListHeader) + list_body);
}

// Scripts a dialogue with nothing to fetch, held after the client's greeting until `hold` returns.
inline ScriptPeer& HeldAfterHelloNothingToFetch(ScriptPeer& peer, std::function<void()> hold) {
  return peer.Expect(kHello)
      .Run(std::move(hold))
      .Send(protocol::Line(protocol::kGreetings))
      .Expect(kListRequest)
      .Send(protocol::Line(protocol::kListHeader) + ListBody({}))
      .Expect(kBye)
      .Close();
}

}  // namespace updater::test
