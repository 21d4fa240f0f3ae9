// Fuzz target of the server's reading of a client: whatever bytes a client sends on one
// connection go through the request handler, against a small published release, in pieces of
// the sizes the first byte picks. Each step must be one the connection can carry out: room to
// read into while more is asked for, a payload of the listed size, and an end for every input.
// With the first byte's high bit the connection is a balancer's: its bytes go through the PROXY
// header parser first, which must come to a verdict within its bounds and leave the bytes after
// the header to the handler, as the connection does.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "server/publish/publish.h"
#include "server/serve/proxy_header.h"
#include "server/serve/request_handler.h"
#include "server/serve/served_release.h"
#include "server/store/store.h"
#include "tests/support/temp_folder.h"

namespace {

using updater::server::RequestHandler;

// One release for the whole run: plain and packed files, a subfolder, an empty file.
std::shared_ptr<const updater::server::ServedRelease> SmallRelease() {
  static const updater::test::TempFolder source, store;
  source.Write("game.exe", "exe");
  source.Write("data/town.map", std::string(20'000, 'm'));
  source.Write("data/empty.dat", "");
  source.Write("readme.txt", "Hello1\r\nGet\r\n");
  updater::server::PublishOptions options;
  options.store = store.Path();
  options.source = source.Path();
  options.threads = 1;
  updater::server::Publish(options);
  return updater::server::ServedRelease::LoadCurrent(updater::server::Store(store.Path()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto release = SmallRelease();
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const bool from_balancer = (data[0] & 0x80) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  RequestHandler handler(release);
  if (from_balancer) {
    using Kind = updater::server::ProxyHeaderParser::Result::Kind;
    updater::server::ProxyHeaderParser parser;
    std::size_t fed = 0;
    for (;;) {
      if (input.empty()) return 0;  // the balancer went quiet
      const auto room = handler.Room();
      const std::size_t count = std::min({piece, room.size(), input.size()});
      std::copy_n(input.data(), count, room.data());
      input.remove_prefix(count);
      const auto result = parser.Feed({room.data(), count});
      fed += count;
      if (result.kind == Kind::NeedMore) {
        if (fed >= updater::server::ProxyHeaderParser::kMostV2) std::abort();  // past every bound
        continue;
      }
      if (result.kind == Kind::NotAHeader || result.kind == Kind::Bad) {
        if (result.kind == Kind::Bad && result.reason.empty()) std::abort();
        return 0;
      }
      const std::size_t length = fed - count + result.used;
      if (result.used > count || length > updater::server::ProxyHeaderParser::kMostV2) std::abort();
      std::memmove(room.data(), room.data() + result.used, count - result.used);
      handler.Received(count - result.used);
      break;
    }
  }
  // A whole dialogue has at most 3 + 2 * files lines, each at least its line end: the steps of
  // any input are bounded.
  const std::size_t most_steps = 2 * input.size() + 16;
  for (std::size_t steps = 0; steps <= most_steps; ++steps) {
    RequestHandler::Step step = handler.Next();
    switch (step.kind) {
      case RequestHandler::Step::Kind::Receive: {
        const auto room = handler.Room();
        if (room.empty()) std::abort();
        if (input.empty()) return 0;  // the client went quiet
        const std::size_t count = std::min({piece, room.size(), input.size()});
        std::copy_n(input.data(), count, room.data());
        handler.Received(count);
        input.remove_prefix(count);
        break;
      }
      case RequestHandler::Step::Kind::Send: {
        if (step.bytes.empty()) std::abort();
        if (step.payload.Valid()) {
          struct stat info {};
          if (::fstat(step.payload.Get(), &info) != 0 ||
              static_cast<std::uint64_t>(info.st_size) != step.payload_size) {
            std::abort();
          }
        }
        break;
      }
      case RequestHandler::Step::Kind::End:
        return 0;
    }
  }
  std::abort();  // more steps than any input can make
}
