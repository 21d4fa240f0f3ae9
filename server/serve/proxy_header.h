// The PROXY protocol header a load balancer puts before a player's bytes, naming the player's
// address: version 2 (binary) and version 1 (a text line). The parser is fed a connection's first
// bytes as they arrive and tells whether the header is whole yet, what it says, or why it is
// refused. It trusts nothing: a header only counts on connections from the balancers the studio
// names, and the caller decides that.
#pragma once

#include <asio.hpp>

#include <array>
#include <cstddef>
#include <string_view>

namespace updater::server {

class ProxyHeaderParser {
 public:
  // A version 1 line, its "\r\n" included, is at most this long (the protocol's own bound).
  static constexpr std::size_t kMostV1 = 107;
  // A version 2 header is refused past this many bytes, its 16 fixed bytes included. The largest
  // address block (UNIX sockets, 216 bytes) with room for the usual TLVs (a unique ID of up to 128
  // bytes, ALPN, authority) fits, and so does the first segment any TCP peer must take (536
  // bytes): a balancer sends the header at once, in one segment.
  static constexpr std::size_t kMostV2 = 536;

  struct Result {
    enum class Kind {
      NeedMore,    // all bytes so far may begin a header: feed more
      NotAHeader,  // the first bytes are no PROXY signature
      Bad,         // a header that breaks the protocol; `reason` says how
      NoAddress,   // LOCAL (the balancer's own health check) or an unknown family
      Proxied,     // a player's connection; `source` is the player's address and port
    };
    Kind kind = Kind::NeedMore;
    // NoAddress and Proxied: how many of the bytes given to this Feed were the header's; the
    // rest belong to the dialogue that follows.
    std::size_t used = 0;
    asio::ip::tcp::endpoint source;
    std::string_view reason;  // Bad: a fixed text
  };

  // Takes the next bytes of the connection. After a result other than NeedMore the parser takes
  // no more bytes.
  Result Feed(std::string_view bytes);

 private:
  Result Parse() const;
  Result ParseV1() const;
  Result ParseV2() const;

  std::array<char, kMostV2> buffer_{};
  std::size_t size_ = 0;
};

// Whether a connection's first bytes begin with a PROXY signature of either version: such bytes
// from an address that is not a trusted balancer are a bad request.
bool StartsWithProxySignature(std::string_view first_bytes);

}  // namespace updater::server
