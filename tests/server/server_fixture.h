// What the update-server tests share: a published store, a server running on a loopback port in a
// thread of its own with its log captured, the project's own update check run against it, and
// raw connections for what the updater never sends.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/publish/publish.h"
#include "server/serve/server.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "update/protocol.h"
#include "update/update_check.h"

namespace updater::test {

using namespace std::chrono_literals;

// How long a test waits for something that comes at once when all is well.
inline constexpr auto kPatience = 20s;

// Every file below `folder`, by its path with `/`, with its content.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(folder).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Content zlib packs well, different for each seed.
inline std::string TextContent(std::size_t size, unsigned seed) {
  std::string text;
  while (text.size() < size) text += "line " + std::to_string(seed) + " of the game's data\n";
  text.resize(size);
  return text;
}

// Content zlib cannot pack.
inline std::string NoiseContent(std::size_t size, unsigned seed) {
  std::string noise(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (char& c : noise) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  return noise;
}

inline server::PublishSummary PublishFolder(const std::filesystem::path& store,
                                            const std::filesystem::path& source,
                                            server::NameBytes names = server::NameBytes::AsOnDisk) {
  server::PublishOptions options;
  options.store = store;
  options.source = source;
  options.names = names;
  options.threads = 2;
  return server::Publish(options);
}

// Enough descriptors for hundreds of connections, both ends of each in this process.
inline void RaiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

class RunningServer {
 public:
  enum class Start { Now, Later };

  // With Start::Later the server listens at once but accepts nothing until Run().
  explicit RunningServer(server::ServeOptions options, Start start = Start::Now) {
    options.address = "127.0.0.1";
    options.port = 0;
    if (options.threads == 0) options.threads = 2;
    options.log = [this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      log_.emplace_back(line);
      changed_.notify_all();
    };
    server_ = std::make_unique<server::Server>(std::move(options));
    if (start == Start::Now) Run();
  }
  ~RunningServer() {
    server_->Stop();
    if (!thread_.joinable()) Run();
    thread_.join();
    server_.reset();  // its last log lines come while it ends, into the log below
  }
  void Run() {
    thread_ = std::thread([this] { server_->Run(false); });
  }

  server::Server& operator*() { return *server_; }
  server::Server* operator->() { return server_.get(); }
  std::uint16_t Port() const { return server_->Port(); }
  // Waits for Run to return after a stop.
  void Join() {
    thread_.join();
    thread_ = std::thread([] {});
  }

  std::vector<std::string> Log() const {
    const std::lock_guard lock(mutex_);
    return log_;
  }
  // How many log lines end with `ending`.
  std::size_t CountLines(std::string_view ending) const {
    const std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (const auto& line : log_) found += line.ends_with(ending) ? 1 : 0;
    return found;
  }
  // Waits until `count` log lines end with `ending`; false when they did not come in time.
  bool WaitForLines(std::string_view ending, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      std::size_t found = 0;
      for (const auto& line : log_) found += line.ends_with(ending) ? 1 : 0;
      return found >= count;
    });
  }

 private:
  std::unique_ptr<server::Server> server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

// The updater's own check against the server, into `game`.
inline RecordingWindow RunCheck(std::uint16_t port, const TempFolder& game,
                                RecordingWindow* window = nullptr) {
  RecordingWindow own("127.0.0.1", port);
  RecordingWindow& used = window ? *window : own;
  CheckSettings settings;
  settings.language = UiLanguage::English;
  settings.game_folder = game.Game();
  settings.timeouts = {5s, 20s, 20s};
  RunUpdateCheck(used, settings);
  return used;
}

// A window whose check stops at its first "Receive" line until the gate opens: a client held in
// the middle of its fetch.
class HeldWindow : public RecordingWindow {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t held = 0;
    void Open() {
      const std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    bool WaitHeld(std::size_t count) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, kPatience, [&] { return held >= count; });
    }
  };
  HeldWindow(std::uint16_t server_port, Gate& gate)
      : RecordingWindow("127.0.0.1", server_port), gate_(gate) {}
  void AppendLog(std::string_view line) override {
    RecordingWindow::AppendLog(line);
    if (line.starts_with("Receive ") && !held_) {
      held_ = true;
      std::unique_lock lock(gate_.mutex);
      ++gate_.held;
      gate_.changed.notify_all();
      gate_.changed.wait_for(lock, kPatience, [&] { return gate_.open; });
    }
  }

 private:
  Gate& gate_;
  bool held_ = false;
};

// A connection that sends what a test says, from a loopback address of its choice.
class RawClient {
 public:
  RawClient(std::uint16_t port, const std::string& from = "127.0.0.1", int receive_buffer = 0)
      : socket_(context_) {
    socket_.open(asio::ip::tcp::v4());
    if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.bind({asio::ip::make_address(from), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void Send(std::string_view bytes) {
    std::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }
  // Reads exactly `count` bytes; fewer when the server closes first or nothing comes in time.
  std::string Read(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      const std::string got = ReadSome(count - bytes.size());
      if (got.empty()) break;
      bytes += got;
    }
    return bytes;
  }
  // A 4-byte integer as the protocol sends it; nothing when fewer bytes came.
  std::optional<std::uint32_t> ReadLe32() {
    std::array<std::byte, 4> raw{};
    const std::string bytes = Read(raw.size());
    if (bytes.size() != raw.size()) return std::nullopt;
    std::memcpy(raw.data(), bytes.data(), raw.size());
    return protocol::DecodeLittleEndian32(raw);
  }
  // Reads until the server closes the connection (or resets it); what came before. `closed`
  // tells whether the close came in time.
  std::string ReadToClose(bool* closed = nullptr) {
    std::string bytes;
    for (;;) {
      const std::string got = ReadSome(64 * 1024);
      if (got.empty()) break;
      bytes += got;
    }
    if (closed) *closed = !timed_out_;
    return bytes;
  }
  bool TimedOut() const { return timed_out_; }
  // Waits up to `most` for something to read, or for the server's close.
  bool WaitReadable(std::chrono::milliseconds most) {
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(most.count())) > 0;
  }
  // Ends the connection with a reset, as a client that gives up at once does.
  void Reset() {
    std::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

 private:
  // One receive, waiting at most kPatience; empty at the end of the stream, a failure or time-out.
  std::string ReadSome(std::size_t most) {
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    const int waited =
        ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count()));
    if (waited <= 0) {
      timed_out_ = true;
      return {};
    }
    std::string bytes(most, '\0');
    const ssize_t got = ::recv(socket_.native_handle(), bytes.data(), most, 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }

  bool timed_out_ = false;
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
};

// A check that installed what the server listed, and ended as every check does.
inline void ExpectInstalled(const RecordingWindow& window) {
  ASSERT_GE(window.log.size(), 2u);
  EXPECT_EQ(window.log[window.log.size() - 2], "Update complete.");
  EXPECT_EQ(window.log.back(), "Checking end.");
}

// The request a metrics scraper sends, for `path`.
inline std::string MetricsRequest(std::string_view path = "/metrics") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// One HTTP request to the metrics port; the whole answer.
inline std::string AskMetrics(std::uint16_t port, std::string_view path = "/metrics") {
  RawClient client(port);
  client.Send(MetricsRequest(path));
  return client.ReadToClose();
}

}  // namespace updater::test
