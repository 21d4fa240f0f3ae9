// Fuzz target of the server's reading of a client: whatever bytes a client sends on one
// connection go through the request handler, against a small published release, in pieces of
// the sizes the first byte picks. Each step must be one the connection can carry out: room to
// read into while more is asked for, a payload of the listed size, and an end for every input.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "server/publish.h"
#include "server/request_handler.h"
#include "server/served_release.h"
#include "server/store.h"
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
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  RequestHandler handler(release);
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
