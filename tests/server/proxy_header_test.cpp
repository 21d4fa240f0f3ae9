// The PROXY header parser on its own: versions 1 and 2, fed whole, cut in two at every byte and
// byte by byte, with what follows the header left for the dialogue; and the address blocks
// --proxy-from takes.
#include "server/serve/proxy_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/serve/address_range.h"
#include "tests/server/proxy_fixture.h"

namespace updater::server {
namespace {

using Kind = ProxyHeaderParser::Result::Kind;

using test::kProxySignature;
using test::Player;
using test::ProxyBytes;
using test::ProxyV2;

// Holds 12 bytes: two 4-byte addresses, then two big-endian ports, 50211 going out as 0xC4 0x23. A
// version 2 header around it is 16 + 12 = 28 bytes.
const std::string kInetBlock = test::ProxyBlock(Player("192.0.2.7", 50211));
// Holds 36 bytes, two 16-byte addresses and two ports, so its version 2 header is 52 bytes. The
// case that claims the IPv6 family over `kInetBlock` is refused because 12 is less than this 36.
const std::string kInet6Block = test::ProxyBlock(Player("2001:db8::7", 50211));
// A TLV: type, 16-bit length, value (here an authority, "game").
const std::string kTlv = ProxyBytes({0x02}) + test::ProxyBe16(4) + "game";

// One row of the parser's table. `kind` decides which other fields are compared: `length` for
// NoAddress and Proxied, `source` for Proxied alone, `reason` for Bad alone; a NotAHeader row is
// judged by its kind only.
struct HeaderCase {
  const char* what;
  // Must be a std::string with its own size: the version 2 signature and many blocks contain zero
  // bytes, at which a C string would end.
  std::string bytes;  // the header, then what may follow it
  Kind kind;
  std::size_t length;  // the header's bytes (NoAddress, Proxied)
  std::string source;  // Proxied: "ADDRESS:PORT"
  std::string reason;  // Bad: part of the reason
};

// `length` is passed apart from `bytes` because the two differ once a greeting follows: `bytes`
// then holds 8 more than the header.
HeaderCase Named(const char* what, std::string bytes, std::size_t length, std::string source) {
  return {what, std::move(bytes), Kind::Proxied, length, std::move(source), ""};
}
HeaderCase Unnamed(const char* what, std::string bytes, std::size_t length) {
  return {what, std::move(bytes), Kind::NoAddress, length, "", ""};
}
// The 0 given as length is a filler: how many bytes a refused header used is not compared.
HeaderCase Refused(const char* what, std::string bytes, std::string reason) {
  return {what, std::move(bytes), Kind::Bad, 0, "", std::move(reason)};
}
HeaderCase NotOne(const char* what, std::string bytes) {
  return {what, std::move(bytes), Kind::NotAHeader, 0, "", ""};
}

// An IPv6 address gets no brackets here, so the expected text reads "2001:db8::7:50211"; a new row
// must be written in this form.
std::string SourceText(const ProxyHeaderParser::Result& result) {
  return result.source.address().to_string() + ":" + std::to_string(result.source.port());
}

// Builds the table anew on each call, in three groups: headers accepted, headers refused, and
// bytes that are no PROXY header. Limits are tested from both sides, 107 and 108 bytes for version
// 1, 536 and 537 for version 2. A row added here is run by the whole, cut and bytewise feeds
// alike.
std::vector<HeaderCase> Cases() {
  const std::string v1_tcp4 = "PROXY TCP4 192.0.2.7 10.0.0.2 50211 4040\r\n";
  const std::string v1_tcp6 = "PROXY TCP6 2001:db8::7 2001:db8::2 50211 4040\r\n";
  // Comes to 104 bytes: 11 up to the first address, 39 + 1 + 39 + 1 for the addresses, 11 for the
  // ports and 2 for CRLF. It cannot reach the limit of 107, so the UNKNOWN row below tests that.
  const std::string v1_widest =
      "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
      "65535 65535\r\n";
  // The 16 taken off is "PROXY UNKNOWN " (14 bytes) and CRLF (2), which leaves 91 fillers and a
  // line of exactly 107 bytes, the longest accepted.
  const std::string unknown_107 = "PROXY UNKNOWN " + std::string(107 - 16, 'x') + "\r\n";
  // In 0x21 the high half is the version, 2, and the low half the command, 1 for PROXY; LOCAL rows
  // use 0x20. The refused rows change one half at a time: 0x11 and 0x31 the version, 0x22 the
  // command.
  const std::string v2_tcp4 = ProxyV2(0x21, 0x11, kInetBlock);
  const std::string v2_tcp6 = ProxyV2(0x21, 0x21, kInet6Block);
  // After 16 bytes of fixed header and 12 of addresses, 508 filler bytes bring the total to 536,
  // with 520 in the length field. The filler counts as part of the header, so `used` must cover it
  // too.
  const std::string v2_longest = ProxyV2(0x21, 0x11, kInetBlock + std::string(536 - 16 - 12, '\0'));
  const std::string hello = "Hello1\r\n";
  return {
      Named("v1 TCP4", v1_tcp4, v1_tcp4.size(), "192.0.2.7:50211"),
      Named("v1 TCP6", v1_tcp6, v1_tcp6.size(), "2001:db8::7:50211"),
      Named("v1 TCP4 and the greeting after it", v1_tcp4 + hello, v1_tcp4.size(),
            "192.0.2.7:50211"),
      Named("v1 widest TCP6 line", v1_widest, v1_widest.size(),
            "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff:65535"),
      Named("v1 port 0", "PROXY TCP4 192.0.2.7 10.0.0.2 0 4040\r\n", 38, "192.0.2.7:0"),
      Unnamed("v1 UNKNOWN", "PROXY UNKNOWN\r\n" + hello, 15),
      Unnamed("v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::2 1 2\r\n", 27),
      Unnamed("v1 UNKNOWN of 107 bytes", unknown_107, 107),
      Named("v2 TCP4", v2_tcp4, v2_tcp4.size(), "192.0.2.7:50211"),
      Named("v2 TCP6", v2_tcp6, v2_tcp6.size(), "2001:db8::7:50211"),
      Named("v2 TCP4 and the greeting after it", v2_tcp4 + hello, v2_tcp4.size(),
            "192.0.2.7:50211"),
      Named("v2 TCP4 with a TLV", ProxyV2(0x21, 0x11, kInetBlock + kTlv) + hello,
            16 + 12 + kTlv.size(), "192.0.2.7:50211"),
      Named("v2 of 536 bytes", v2_longest, 536, "192.0.2.7:50211"),
      Unnamed("v2 LOCAL", ProxyV2(0x20, 0x00, "") + hello, 16),
      Unnamed("v2 LOCAL with addresses", ProxyV2(0x20, 0x11, kInetBlock), 28),
      Unnamed("v2 LOCAL of a family it may not know", ProxyV2(0x20, 0x31, std::string(216, 'u')),
              16 + 216),
      Unnamed("v2 PROXY of the UNSPEC family", ProxyV2(0x21, 0x00, ""), 16),

      Refused("v1 ended by LF alone", "PROXY TCP4 192.0.2.7 10.0.0.2 50211 4040\n" + hello, "CRLF"),
      Refused("v1 CR without LF", "PROXY TCP4 192.0.2.7 10.0.0.2 50211 4040\rHello1", "CRLF"),
      Refused("v1 CR inside", "PROXY TCP4 192.0.2.7\r 10.0.0.2 50211 4040\r\n", "CRLF"),
      Refused("v1 of 108 bytes", "PROXY UNKNOWN " + std::string(108 - 16, 'x') + "\r\n",
              "longer than 107"),
      Refused("v1 without a line end", "PROXY UNKNOWN " + std::string(200, 'x'), "longer than 107"),
      Refused("v1 other protocol", "PROXY UDP4 192.0.2.7 10.0.0.2 50211 4040\r\n", "protocol"),
      Refused("v1 TCP4 with an IPv6 address", "PROXY TCP4 ::7 10.0.0.2 50211 4040\r\n", "address"),
      Refused("v1 TCP6 with an IPv4 address", "PROXY TCP6 192.0.2.7 ::2 50211 4040\r\n", "address"),
      Refused("v1 address with a scope", "PROXY TCP6 fe80::7%eth0 ::2 50211 4040\r\n", "address"),
      Refused("v1 short IPv4 address", "PROXY TCP4 192.0.2 10.0.0.2 50211 4040\r\n", "address"),
      Refused("v1 IPv4 octet past 255", "PROXY TCP4 192.0.2.256 10.0.0.2 50211 4040\r\n",
              "address"),
      Refused("v1 destination octet past 255", "PROXY TCP4 192.0.2.7 10.0.0.256 50211 4040\r\n",
              "address"),
      Refused("v1 TCP4 with an IPv6 destination", "PROXY TCP4 192.0.2.7 ::2 50211 4040\r\n",
              "address"),
      Refused("v1 TCP6 with a scoped destination",
              "PROXY TCP6 2001:db8::7 fe80::2%eth0 50211 4040\r\n", "address"),
      Refused("v1 port past 65535", "PROXY TCP4 192.0.2.7 10.0.0.2 65536 4040\r\n", "port"),
      Refused("v1 destination port past 65535", "PROXY TCP4 192.0.2.7 10.0.0.2 50211 65536\r\n",
              "port"),
      Refused("v1 port in hex", "PROXY TCP4 192.0.2.7 10.0.0.2 0x50 4040\r\n", "port"),
      Refused("v1 port with a sign", "PROXY TCP4 192.0.2.7 10.0.0.2 +50 4040\r\n", "port"),
      Refused("v1 port with a leading zero", "PROXY TCP4 192.0.2.7 10.0.0.2 050 4040\r\n", "port"),
      Refused("v1 empty destination port", "PROXY TCP4 192.0.2.7 10.0.0.2 50211 \r\n", "port"),
      Refused("v1 four fields", "PROXY TCP4 192.0.2.7 10.0.0.2 50211\r\n", "five fields"),
      Refused("v1 six fields", "PROXY TCP4 192.0.2.7 10.0.0.2 50211 4040 1\r\n", "five fields"),
      Refused("v1 two spaces", "PROXY TCP4  192.0.2.7 10.0.0.2 50211 4040\r\n", "five fields"),
      Refused("v2 of version 1", ProxyV2(0x11, 0x11, kInetBlock), "version"),
      Refused("v2 of version 3", ProxyV2(0x31, 0x11, kInetBlock), "version"),
      Refused("v2 unknown command", ProxyV2(0x22, 0x11, kInetBlock), "command"),
      Refused("v2 of 537 bytes", ProxyV2(0x21, 0x11, kInetBlock + std::string(537 - 16 - 12, '\0')),
              "longer than 536"),
      Refused("v2 length of 65535", kProxySignature + ProxyBytes({0x21, 0x11, 0xFF, 0xFF}),
              "longer than 536"),
      Refused("v2 TCP4 length shorter than its addresses",
              ProxyV2(0x21, 0x11, kInetBlock.substr(0, 11)), "shorter than its addresses"),
      Refused("v2 TCP6 length of TCP4's addresses", ProxyV2(0x21, 0x21, kInetBlock),
              "shorter than its addresses"),
      Refused("v2 TCP6 length of 0", ProxyV2(0x21, 0x21, ""), "shorter than its addresses"),
      Refused("v2 UNIX socket", ProxyV2(0x21, 0x31, std::string(216, 'u')), "not of TCP"),
      Refused("v2 UDP", ProxyV2(0x21, 0x12, kInetBlock), "not of TCP"),
      Refused("v2 unknown family", ProxyV2(0x21, 0x41, kInetBlock), "not of TCP"),

      NotOne("the greeting alone", hello),
      NotOne("an HTTP request", "GET / HTTP/1.1\r\n"),
      NotOne("PROXY without its space", "PROXY\r\n"),
      NotOne("proxy in lower case", "proxy TCP4 192.0.2.7 10.0.0.2 50211 4040\r\n"),
      NotOne("a signature off by its last byte", kProxySignature.substr(0, 11) + "\r" + kInetBlock),
  };
}

// Checks what holds however the bytes were cut; `used` depends on the pieces fed, so each caller
// checks that itself.
void ExpectVerdict(const HeaderCase& c, const ProxyHeaderParser::Result& result) {
  // A failed ASSERT returns from this helper only, and the calling test goes on with its own
  // checks.
  ASSERT_EQ(result.kind, c.kind);
  if (c.kind == Kind::Proxied) {
    EXPECT_EQ(SourceText(result), c.source);
  }
  if (c.kind == Kind::Bad) {
    // Looks for a part of the reason, so "longer than 536" matches a text such as "version 2
    // header longer than 536 bytes".
    EXPECT_NE(std::string(result.reason).find(c.reason), std::string::npos) << result.reason;
  }
}

TEST(ProxyHeaderTest, FedWholeTellsWhatTheHeaderSaysAndLeavesTheRest) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A parser keeps what it was fed between calls, so each row needs a fresh one.
    ProxyHeaderParser parser;
    const auto result = parser.Feed(c.bytes);
    ExpectVerdict(c, result);
    if (c.kind == Kind::NoAddress || c.kind == Kind::Proxied) {
      EXPECT_EQ(result.used, c.length);
    }
  }
}

// Whatever pieces the bytes come in, the verdict is the same; a whole header is told at its last
// byte and not before, and only the bytes up to it are the header's.
TEST(ProxyHeaderTest, CutAtEveryByteGivesTheSameVerdict) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Both ends are included: at 0 the first piece is empty and a header row must still need more,
    // and at the full size the first piece is everything.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE("cut after byte " + std::to_string(cut));
      ProxyHeaderParser parser;
      auto result = parser.Feed(std::string_view(c.bytes).substr(0, cut));
      // Bad or foreign bytes may be told before the cut, for example a wrong first letter. That
      // verdict is final, and the parser is not fed again.
      const bool told_first = result.kind != Kind::NeedMore;
      std::size_t before = 0;
      if (!told_first) {
        // `used` counts only bytes of the latest Feed, so those the first piece took are added
        // back. For the 15-byte "PROXY UNKNOWN" line cut after 10, the second Feed must report 5.
        before = cut;
        result = parser.Feed(std::string_view(c.bytes).substr(cut));
      }
      ExpectVerdict(c, result);
      // At which byte a refusal or a NotAHeader comes is left open; only complete headers are held
      // to an exact position.
      if (c.kind != Kind::NoAddress && c.kind != Kind::Proxied) continue;
      EXPECT_EQ(before + result.used, c.length);
      // With a header of 15 bytes, a cut at 14 must still need more and a cut at 15 must already
      // give the verdict, without waiting for the greeting.
      EXPECT_EQ(told_first, cut >= c.length);
    }
    // One parser now lives through the whole row, taking a single byte per Feed.
    ProxyHeaderParser parser;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      const auto result = parser.Feed(std::string_view(c.bytes).substr(i, 1));
      if (result.kind == Kind::NeedMore) continue;
      ExpectVerdict(c, result);
      if (c.kind == Kind::NoAddress || c.kind == Kind::Proxied) {
        EXPECT_EQ(i + 1, c.length);
        // The byte that completes the header belongs to it, so the last Feed uses its one byte.
        EXPECT_EQ(result.used, 1u);
      }
      // The verdict ends the row; what follows the header is the dialogue's and is not fed to this
      // parser.
      break;
    }
  }
}

TEST(ProxyHeaderTest, KnowsAHeaderFromItsFirstBytes) {
  EXPECT_TRUE(StartsWithProxySignature("PROXY TCP4 "));
  EXPECT_TRUE(StartsWithProxySignature(ProxyV2(0x21, 0x11, kInetBlock)));
  EXPECT_FALSE(StartsWithProxySignature("Hello1\r\n"));
  // Shares its first two bytes, CRLF, with the version 2 signature, which must not be enough.
  EXPECT_FALSE(StartsWithProxySignature("\r\nHello1\r\n"));
  // The space after the word is part of the version 1 signature, so these five bytes alone do not
  // count.
  EXPECT_FALSE(StartsWithProxySignature("PROXY"));
}

struct RangeCase {
  const char* text;
  const char* shown;  // nullptr: refused
  // Checked only when the text parses, so refused rows leave both lists empty.
  std::vector<std::string> inside;
  std::vector<std::string> outside;
};

TEST(AddressRangeTest, TakesCidrBlocksAndBareAddresses) {
  const RangeCase cases[] = {
      {"10.0.0.2", "10.0.0.2/32", {"10.0.0.2", "::ffff:10.0.0.2"}, {"10.0.0.3", "::1"}},
      {"10.0.0.0/24", "10.0.0.0/24", {"10.0.0.0", "10.0.0.255"}, {"10.0.1.0", "9.255.255.255"}},
      {"10.0.0.0/9", "10.0.0.0/9", {"10.127.255.255"}, {"10.128.0.0"}},
      {"0.0.0.0/0", "0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"2001:db8::1"}},
      {"fd00::/64", "fd00::/64", {"fd00::1", "fd00::ffff:ffff:ffff:ffff"}, {"fd00:0:0:1::"}},
      {"2001:db8::2", "2001:db8::2/128", {"2001:db8::2"}, {"2001:db8::3", "10.0.0.2"}},
      {"10.0.0.1/8", nullptr, {}, {}},
      {"fd00::1/64", nullptr, {}, {}},
      {"10.0.0.0/33", nullptr, {}, {}},
      {"fd00::/129", nullptr, {}, {}},
      {"10.0.0.0/", nullptr, {}, {}},
      {"10.0.0.0/08", nullptr, {}, {}},
      {"10.0.0.0/+8", nullptr, {}, {}},
      {"10.0.0.0/8x", nullptr, {}, {}},
      {"/8", nullptr, {}, {}},
      {"balancer.local", nullptr, {}, {}},
      {"fe80::1%eth0", nullptr, {}, {}},
      {"", nullptr, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto range = AddressRange::Parse(c.text);
    ASSERT_EQ(range.has_value(), c.shown != nullptr);
    // Refused rows stop here, since there is no range to read; the assertion above has already
    // matched that against `shown`.
    if (!range) continue;
    EXPECT_EQ(range->ToString(), c.shown);
    for (const auto& address : c.inside) {
      EXPECT_TRUE(range->Contains(asio::ip::make_address(address))) << address;
    }
    for (const auto& address : c.outside) {
      EXPECT_FALSE(range->Contains(asio::ip::make_address(address))) << address;
    }
  }
}

}  // namespace
}  // namespace updater::server
