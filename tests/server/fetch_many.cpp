// Runs many update checks at once with the updater's own client core, each into a folder of its
// own, and prints each check's outcome: its number and its last line before "Checking end.".
//
//   fetch_many PORT COUNT ROOT [FIRST] [--from ADDRESS,...] [--hold FILE]
// Folders are ROOT/client-FIRST … ROOT/client-(FIRST+COUNT-1). Loopback only (127.0.0.1).
// --from binds the checks' connections to these source addresses in turn (127.0.0.N: players
// from several addresses); each check then says on stderr "client-N at ADDRESS:PORT" once
// connected. --hold stops each check at its first received file until FILE exists, saying
// "client-N held" on stderr, or "client-N unheld" when it ended before getting that far.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/recording_window.h"
#include "update/check_session.h"
#include "update/transport.h"
#include "update/update_check.h"

namespace {

using namespace std::chrono_literals;

// Longest a check stays held: a test that never lets go does not leave the checks behind.
constexpr auto kLongestHold = 300s;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

int Poll(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd one{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&one, 1, static_cast<int>(timeout.count()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// TCP to a dotted IPv4 address on loopback from a source address of its own.
class SourceBoundTransport final : public updater::Transport {
 public:
  SourceBoundTransport(std::string source, std::string name)
      : source_(std::move(source)), name_(std::move(name)) {}

  bool Open(const std::string& host, std::uint16_t port,
            std::chrono::milliseconds budget) override {
    socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) return false;
    const int fd = Fd();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, source_.c_str(), &from.sin_addr) != 1 ||
        ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      socket_.Reset();
      return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      if (errno != EINPROGRESS || Poll(fd, POLLOUT, budget) <= 0 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        socket_.Reset();
        return false;
      }
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    Say(name_ + " at " + text + ":" + std::to_string(ntohs(local.sin_port)));
    return true;
  }
  bool IsOpen() const override { return socket_.Valid(); }
  bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && errno == EAGAIN && Poll(Fd(), POLLOUT, timeout) > 0) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }
  bool WaitReadable(std::chrono::milliseconds timeout) override {
    return socket_.Valid() && Poll(Fd(), POLLIN, timeout) > 0;
  }
  updater::platform::ReceiveResult Receive(std::span<std::byte> into) override {
    using updater::platform::ReceiveStatus;
    const ssize_t got = ::recv(Fd(), into.data(), into.size(), MSG_DONTWAIT);
    if (got > 0) return {ReceiveStatus::Data, static_cast<std::size_t>(got)};
    if (got == 0) return {ReceiveStatus::Closed};
    if (errno == EAGAIN || errno == EINTR) return {ReceiveStatus::NotReady};
    return {ReceiveStatus::Failed};
  }
  void ShutdownAndClose() override {
    if (socket_.Valid()) ::shutdown(Fd(), SHUT_RDWR);
    socket_.Reset();
  }

 private:
  int Fd() const { return static_cast<int>(socket_.Get()); }

  std::string source_;
  std::string name_;
  updater::platform::UniqueSocket socket_;
};

// Holds the check at its first "Receive " line until the hold file exists.
class HoldingWindow : public updater::test::RecordingWindow {
 public:
  HoldingWindow(long server_port, std::filesystem::path hold, std::string name)
      : RecordingWindow("127.0.0.1", server_port), hold_(std::move(hold)), name_(std::move(name)) {}
  void AppendLog(std::string_view line) override {
    RecordingWindow::AppendLog(line);
    if (hold_.empty() || held_ || !line.starts_with("Receive ")) return;
    held_ = true;
    Say(name_ + " held");
    const auto until = std::chrono::steady_clock::now() + kLongestHold;
    while (!std::filesystem::exists(hold_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);  // a poll for the test's go, not a wait for a time
    }
  }
  bool Held() const { return held_; }

 private:
  std::filesystem::path hold_;
  std::string name_;
  bool held_ = false;
};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: fetch_many PORT COUNT ROOT [FIRST] [--from ADDRESS,...] [--hold FILE]\n");
    return 2;
  }
  const long port = std::stol(argv[1]);
  const int count = std::stoi(argv[2]);
  const std::filesystem::path root = argv[3];
  int first = 0;
  std::vector<std::string> sources;
  std::filesystem::path hold;
  for (int i = 4; i < argc; ++i) {
    const std::string item = argv[i];
    if (item == "--from" && i + 1 < argc) {
      sources = Split(argv[++i]);
    } else if (item == "--hold" && i + 1 < argc) {
      hold = argv[++i];
    } else {
      first = std::stoi(item);
    }
  }
  std::vector<std::string> outcomes(static_cast<std::size_t>(count));
  std::vector<std::thread> checks;
  for (int i = 0; i < count; ++i) {
    checks.emplace_back([&, i] {
      const std::string name = "client-" + std::to_string(first + i);
      const auto folder = root / name;
      std::filesystem::create_directories(folder);
      HoldingWindow window(port, hold, name);
      updater::CheckSettings settings;
      settings.language = updater::UiLanguage::English;
      settings.unattended = false;
      settings.game_folder = std::make_shared<const updater::platform::GameFolder>(
          updater::platform::GameFolder::At(folder.string()));
      settings.timeouts = {10s, 30s, 30s};
      if (sources.empty()) {
        updater::RunUpdateCheck(window, settings);
      } else {
        const std::string& source = sources[static_cast<std::size_t>(i) % sources.size()];
        updater::RunUpdateCheckOver(window, settings,
                                    std::make_unique<SourceBoundTransport>(source, name));
      }
      if (!hold.empty() && !window.Held()) Say(name + " unheld");
      const auto& log = window.log;
      outcomes[static_cast<std::size_t>(i)] = log.size() >= 2 ? log[log.size() - 2] : "(no line)";
    });
  }
  for (auto& check : checks) check.join();
  for (int i = 0; i < count; ++i) {
    std::printf("client-%d %s\n", first + i, outcomes[static_cast<std::size_t>(i)].c_str());
  }
  return 0;
}
