// update-peer: serves a folder over the update protocol, for the demo and for trying the updater
// by hand. Not part of the updater.
//
//   update-peer --folder DIR [--port 4040] [--bind 127.0.0.1] [--pack-min-size BYTES]
//               [--close-after-bytes N]
//
// Files of at least --pack-min-size bytes are sent packed (default 4096). It serves until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "peer/update_server.h"

int main(int argc, char** argv) {
  std::string folder;
  updater::peer::ServerOptions options;
  options.port = 4040;
  std::uintmax_t pack_min_size = 4096;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--folder") {
      folder = value;
    } else if (flag == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value, &end, 10);
      if (end == value || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "update-peer: --port takes a number from 0 to 65535, not %s\n", value);
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (flag == "--bind") {
      options.bind_address = value;
    } else if (flag == "--pack-min-size") {
      pack_min_size = std::strtoull(value, nullptr, 10);
    } else if (flag == "--close-after-bytes") {
      options.close_after_bytes = std::strtoull(value, nullptr, 10);
    } else {
      std::fprintf(stderr, "update-peer: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr,
                 "usage: update-peer --folder DIR [--port N] [--bind ADDRESS] "
                 "[--pack-min-size BYTES] [--close-after-bytes N]\n");
    return 2;
  }
  try {
    auto files = updater::peer::ServeFolder(
        folder, [&](const std::string&, std::uintmax_t size) { return size >= pack_min_size; });
    const std::size_t count = files.size();
    updater::peer::UpdateServer server(std::move(files), options);
    std::fprintf(stderr, "update-peer: serving %zu files of %s on %s:%u\n", count, folder.c_str(),
                 options.bind_address.c_str(), server.Port());
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "update-peer: %s\n", error.what());
    return 1;
  }
  return 0;
}
