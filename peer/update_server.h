// An update server for tests, benchmarks and the demo (not part of the updater): it serves a set
// of files over the update protocol on a loopback port, sends some of them packed, and can be told
// to misbehave by cutting its output after a given number of bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace updater::peer {

struct ServedFile {
  std::string name;           // as listed, exactly
  std::string checksum_text;  // as listed, exactly
  std::string payload;        // as sent: the file, or its zlib stream when packed
  bool packed = false;
};

// A served file made from its content; packed ones are compressed with zlib at `level`.
ServedFile MakeServedFile(std::string name, std::string_view content, bool packed, int level = 6);

// Every regular file below `folder`, named with backslashes as a Windows server names them;
// files for which `pack` says so are sent packed.
std::vector<ServedFile> ServeFolder(
    const std::filesystem::path& folder,
    const std::function<bool(const std::string& name, std::uintmax_t size)>& pack);

struct ServerOptions {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // Stop sending after this many bytes of a connection, then close.
  std::optional<std::size_t> close_after_bytes;
};

class UpdateServer {
 public:
  UpdateServer(std::vector<ServedFile> files, ServerOptions options = {});
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Total bytes of the whole dialogue a well-behaved server sends when every file is requested.
  std::size_t FullDialogueSize() const;

 private:
  void Serve();
  void Talk(platform::StreamSocket& connection);

  std::vector<ServedFile> files_;
  ServerOptions options_;
  platform::ListeningSocket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace updater::peer
