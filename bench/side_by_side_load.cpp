// One load client for two servers, so that update-server and an HTTP server are driven by the same
// code: epoll, one loop per thread, over loopback only.
//
//   side_by_side_load update PORT CLIENTS THREADS SESSIONS
//       each client runs SESSIONS update dialogues one after the other: greeting, list, every
//       listed file fetched in turn, goodbye
//   side_by_side_load check PORT CLIENTS THREADS SESSIONS
//       the same dialogues with nothing fetched: the up-to-date check
//   side_by_side_load http PORT CLIENTS THREADS SESSIONS PATHS_FILE
//       each client runs SESSIONS keep-alive HTTP/1.1 connections, each fetching every path of
//       PATHS_FILE (one per line) in turn
//
// Prints one line: sessions, requests, bytes, seconds, requests/s, MiB/s, the client's own CPU.
// Payloads are counted and dropped. Exits 1 when any session failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Drives many non-blocking loopback connections at once and measures how fast the other side
// answers. main reads the arguments into one Settings, splits the clients among threads and prints
// the totals once they are joined. Each thread waits on its own epoll and hands events to its
// clients: OnEvent receives bytes, Feed walks them through the stages and queues the next request,
// and Flush sends it. Open comes first, and also starts the following session when one ends or
// fails. The threads share the read-only settings and these atomic counters, so no lock is needed.
std::atomic<std::uint64_t> total_requests{0};
// Counts every byte received, protocol lines and HTTP headers included, not just file contents.
std::atomic<std::uint64_t> total_bytes{0};
std::atomic<std::uint64_t> total_sessions{0};
std::atomic<std::uint64_t> total_failures{0};

struct Settings {
  bool http = false;
  bool fetch = true;  // update dialogues: every listed file, or none
  std::uint16_t port = 0;
  std::size_t clients = 0;
  std::size_t threads = 1;
  std::size_t sessions = 1;
  // HTTP only: never empty once main has read the list, and without a leading slash, since
  // RequestNextPath adds it.
  std::vector<std::string> paths;
};

// One client: a connection at a time, SESSIONS of them, driven by the bytes that arrive.
class Client {
 public:
  explicit Client(const Settings& settings) : settings_(settings) {}
  ~Client() { Close(); }
  // Not copyable, because epoll keeps a pointer to this object and the destructor closes its
  // descriptor.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens the next session's connection; false when every session is over.
  bool Open(int epoll) {
    // Closing the old socket also takes it out of the epoll set, so a client has at most one
    // descriptor registered there.
    Close();
    if (sessions_done_ == settings_.sessions) return false;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS; the first EPOLLOUT then tells that the
    // connection is ready for the request Begin has queued.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
      return Fail(epoll);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.ptr = this;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd_, &event);
    // Must match the mask just registered, since Flush changes the mask only when this flag
    // differs from what it needs.
    want_output_ = true;
    Begin();
    return true;
  }

  // Returns false once the client has nothing more to do.
  bool OnEvent(int epoll, std::uint32_t events, std::span<char> scratch) {
    // An error or hangup with input still pending goes on to recv, so that the last bytes are
    // taken before the session is judged.
    if (events & (EPOLLERR | EPOLLHUP) && !(events & EPOLLIN)) return Fail(epoll);
    if (events & EPOLLOUT && !Flush(epoll)) return Fail(epoll);
    if (!(events & EPOLLIN)) return true;
    for (;;) {
      const ssize_t got = recv(fd_, scratch.data(), scratch.size(), 0);
      if (got > 0) {
        total_bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        const Progress progress = Feed({scratch.data(), static_cast<std::size_t>(got)});
        if (progress == Progress::kFailed) return Fail(epoll);
        if (progress == Progress::kSessionOver) {
          ++sessions_done_;
          total_sessions.fetch_add(1, std::memory_order_relaxed);
          return Open(epoll);
        }
        // Feed may have queued the next request; sending it here saves a round through epoll_wait.
        if (!Flush(epoll)) return Fail(epoll);
        // A short read means the socket is most likely drained. Should more have come since, the
        // level-triggered epoll reports it again.
        if (static_cast<std::size_t>(got) < scratch.size()) return true;
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // An update dialogue succeeds only when the server closes the connection after the goodbye;
      // an end of stream at any other stage is a failure.
      if (got == 0 && stage_ == Stage::kDrain) {
        ++sessions_done_;
        total_sessions.fetch_add(1, std::memory_order_relaxed);
        return Open(epoll);
      }
      return Fail(epoll);
    }
  }

 private:
  enum class Stage {
    kGreeting,
    kListHeader,
    kCount,
    kName,
    kChecksum,
    kReply,
    kSize,
    kPayload,
    kDrain,
    kHttpHeader,
    kHttpBody
  };
  // kSessionOver comes from the HTTP stages alone, where the client closes after the last body;
  // update sessions end in OnEvent, on the server's close.
  enum class Progress { kMore, kSessionOver, kFailed };

  void Begin() {
    line_.clear();
    names_.clear();
    next_ = 0;
    if (settings_.http) {
      RequestNextPath();
    } else {
      // The greeting and the list request go out together, without waiting for the first answer.
      output_ = "Hello1\r\nGive hashes list\r\n";
      stage_ = Stage::kGreeting;
    }
  }

  // Leaves next_ on the path being fetched; HttpFileDone advances it once the whole body has come.
  void RequestNextPath() {
    output_ += "GET /";
    output_ += settings_.paths[next_];
    output_ += " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    stage_ = Stage::kHttpHeader;
  }

  // Advances next_ as it asks, unlike RequestNextPath. With fetch off or an empty list the first
  // call already says goodbye.
  void RequestNextFile() {
    if (next_ == names_.size() || !settings_.fetch) {
      output_ += "Bye\r\n";
      stage_ = Stage::kDrain;
      return;
    }
    output_ += "Get\r\n";
    output_ += names_[next_++];
    output_ += "\r\n";
    stage_ = Stage::kReply;
  }

  // Takes bytes up to a CR LF into line_; true once the line is whole (CR LF removed).
  bool TakeLine(std::string_view& bytes) {
    // The line may be split anywhere between reads: "Greet" is kept and false returned, then
    // "ings\r\nTa" completes "Greetings" and leaves "Ta" in bytes. Callers must clear line_ before
    // the next line.
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos) {
      line_.append(bytes);
      bytes = {};
      return false;
    }
    line_.append(bytes.substr(0, end + 1));
    bytes.remove_prefix(end + 1);
    // Looks in line_ rather than bytes, so a CR that ended the previous read still counts. An LF
    // without a CR stays part of the line.
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') return false;
    line_.resize(line_.size() - 2);
    return true;
  }

  // Gathers a little-endian 32-bit number across reads: the bytes 00 10 00 00 give 0x10 << 8 =
  // 4096. ResetInteger must run before each number, as the bytes are OR-ed in.
  bool TakeInteger(std::string_view& bytes) {
    while (!bytes.empty() && integer_bytes_ < 4) {
      integer_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.front()))
                  << (8 * integer_bytes_++);
      bytes.remove_prefix(1);
    }
    return integer_bytes_ == 4;
  }
  void ResetInteger() { integer_ = integer_bytes_ = 0; }

  // Each case takes what it can from the front of bytes, and the loop goes on with the rest at the
  // current stage. When the bytes run out in mid-item, the fields keep the partial state for the
  // next call.
  Progress Feed(std::string_view bytes) {
    while (!bytes.empty()) {
      switch (stage_) {
        case Stage::kGreeting:
          if (!TakeLine(bytes)) break;
          if (line_ != "Greetings") return Progress::kFailed;
          line_.clear();
          stage_ = Stage::kListHeader;
          break;
        case Stage::kListHeader:
          if (!TakeLine(bytes)) break;
          if (line_ != "Take hashes list") return Progress::kFailed;
          line_.clear();
          ResetInteger();
          stage_ = Stage::kCount;
          break;
        case Stage::kCount:
          if (!TakeInteger(bytes)) break;
          left_ = integer_;
          // Set before RequestNextFile, which replaces it with kDrain when the list is empty.
          stage_ = Stage::kName;
          if (left_ == 0) RequestNextFile();
          break;
        case Stage::kName:
          if (!TakeLine(bytes)) break;
          names_.push_back(std::move(line_));
          line_.clear();
          stage_ = Stage::kChecksum;
          break;
        case Stage::kChecksum:
          if (!TakeLine(bytes)) break;
          // The checksum is read past and not compared with anything.
          line_.clear();
          stage_ = Stage::kName;
          if (--left_ == 0) RequestNextFile();
          break;
        case Stage::kReply:
          if (!TakeLine(bytes)) break;
          if (line_ != "Catch" && line_ != "Catchpack") return Progress::kFailed;
          line_.clear();
          ResetInteger();
          stage_ = Stage::kSize;
          break;
        case Stage::kSize:
          if (!TakeInteger(bytes)) break;
          payload_left_ = integer_;
          stage_ = Stage::kPayload;
          // An empty file must be finished here: the loop stops when bytes is empty, so the
          // kPayload case might not run until more input came.
          if (payload_left_ == 0) FileDone();
          break;
        case Stage::kPayload: {
          // Takes no more than the file still lacks; bytes beyond it are left for the next stage.
          const std::size_t taken = std::min<std::uint64_t>(payload_left_, bytes.size());
          bytes.remove_prefix(taken);
          payload_left_ -= taken;
          if (payload_left_ == 0) FileDone();
          break;
        }
        case Stage::kDrain:
          return Progress::kFailed;  // nothing may follow the goodbye
        case Stage::kHttpHeader: {
          // Adds one line at a time, so that the body's first bytes stay in bytes when the blank
          // line ends the header.
          const auto end = bytes.find('\n');
          line_.append(bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1));
          bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
          if (line_.size() < 4 || line_.compare(line_.size() - 4, 4, "\r\n\r\n") != 0) break;
          if (line_.compare(0, 12, "HTTP/1.1 200") != 0) return Progress::kFailed;
          // The name is matched in exactly this spelling, and a reply without it, such as a
          // chunked one, fails the session. The 16 below is the length of this text, and
          // from_chars stops at the CR after the digits.
          const auto length = line_.find("Content-Length: ");
          if (length == std::string::npos) return Progress::kFailed;
          const char* digits = line_.data() + length + 16;
          payload_left_ = 0;
          std::from_chars(digits, line_.data() + line_.size(), payload_left_);
          line_.clear();
          stage_ = Stage::kHttpBody;
          if (payload_left_ == 0 && HttpFileDone()) return Progress::kSessionOver;
          break;
        }
        case Stage::kHttpBody: {
          const std::size_t taken = std::min<std::uint64_t>(payload_left_, bytes.size());
          bytes.remove_prefix(taken);
          payload_left_ -= taken;
          if (payload_left_ == 0 && HttpFileDone()) return Progress::kSessionOver;
          break;
        }
      }
    }
    return Progress::kMore;
  }

  void FileDone() {
    total_requests.fetch_add(1, std::memory_order_relaxed);
    RequestNextFile();
  }

  // True when the session's last path has come.
  bool HttpFileDone() {
    total_requests.fetch_add(1, std::memory_order_relaxed);
    // With three paths next_ goes 0, 1, 2 and the session is over when it reaches 3.
    if (++next_ == settings_.paths.size()) return true;
    RequestNextPath();
    return false;
  }

  bool Flush(int epoll) {
    while (!output_.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process.
      const ssize_t sent = send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        break;
      }
      output_.erase(0, static_cast<std::size_t>(sent));
    }
    const bool want = !output_.empty();
    // EPOLLOUT stays registered only while output is left over. A writable socket would otherwise
    // wake epoll_wait again and again with nothing to send.
    if (want != want_output_) {
      epoll_event event{};
      event.events = EPOLLIN | (want ? EPOLLOUT : 0u);
      event.data.ptr = this;
      epoll_ctl(epoll, EPOLL_CTL_MOD, fd_, &event);
      want_output_ = want;
    }
    return true;
  }

  // A failed session counts as done and is not retried. The result is Open's, so true means that
  // the client has gone on to its next session.
  bool Fail(int epoll) {
    total_failures.fetch_add(1, std::memory_order_relaxed);
    ++sessions_done_;
    return Open(epoll);
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Drops an unsent request, which would otherwise go out on the next connection.
    output_.clear();
  }

  // Refers to main's object, which outlives the clients because main joins the threads.
  const Settings& settings_;
  int fd_ = -1;
  std::size_t sessions_done_ = 0;
  Stage stage_ = Stage::kGreeting;
  std::string output_;
  bool want_output_ = false;
  std::string line_;
  std::uint32_t integer_ = 0;
  unsigned integer_bytes_ = 0;
  std::uint32_t left_ = 0;
  std::uint64_t payload_left_ = 0;
  std::vector<std::string> names_;
  // In update dialogues the next name to ask for, in HTTP the path now being fetched.
  std::size_t next_ = 0;
};

void RunThread(const Settings& settings, std::size_t clients) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::vector<std::unique_ptr<Client>> own;
  std::size_t active = 0;
  for (std::size_t i = 0; i < clients; ++i) {
    own.push_back(std::make_unique<Client>(settings));
    if (own.back()->Open(epoll)) ++active;
  }
  // One buffer serves all clients of the thread, since Feed copies whatever it must keep before it
  // returns.
  std::vector<char> scratch(256 * 1024);
  std::vector<epoll_event> events(256);
  while (active > 0) {
    const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 30000);
    // Reached only when none of this thread's clients had an event for the whole wait; each client
    // still active counts as one failure.
    if (ready == 0) {
      std::fprintf(stderr, "side_by_side_load: nothing arrived for 30 s, giving up\n");
      total_failures.fetch_add(active);
      break;
    }
    for (int i = 0; i < ready; ++i) {
      // The pointer holds however own has grown, because each Client has its own allocation and is
      // freed only after the loop.
      auto* client = static_cast<Client*>(events[i].data.ptr);
      if (!client->OnEvent(epoll, events[i].events, scratch)) --active;
    }
  }
  own.clear();
  close(epoll);
}

// User and system time of the whole process, all threads together, so it can exceed the elapsed
// seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Settings settings;
  // The size is tested first, so args[0] is not read from an empty list. PATHS_FILE makes the
  // sixth argument, which http requires.
  if (args.size() < 5 || (args[0] != "update" && args[0] != "check" && args[0] != "http") ||
      (args[0] == "http") != (args.size() == 6)) {
    std::fprintf(stderr,
                 "usage: side_by_side_load update|check PORT CLIENTS THREADS SESSIONS\n"
                 "       side_by_side_load http PORT CLIENTS THREADS SESSIONS PATHS_FILE\n");
    return 2;
  }
  settings.http = args[0] == "http";
  settings.fetch = args[0] != "check";
  settings.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  settings.clients = std::stoul(argv[3]);
  // At least one thread, since the client count is divided by this number below.
  settings.threads = std::max<std::size_t>(1, std::stoul(argv[4]));
  settings.sessions = std::stoul(argv[5]);
  if (settings.http) {
    std::ifstream list(argv[6]);
    for (std::string path; std::getline(list, path);)
      if (!path.empty()) settings.paths.push_back(path);
    // RequestNextPath reads the first path without a check, so an empty list must stop here.
    if (settings.paths.empty()) {
      std::fprintf(stderr, "side_by_side_load: no paths in %s\n", argv[6]);
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < settings.threads; ++t) {
    // The first threads take the remainder: 10 clients on 4 threads give 3, 3, 2 and 2.
    const std::size_t share =
        settings.clients / settings.threads + (t < settings.clients % settings.threads ? 1 : 0);
    threads.emplace_back(RunThread, std::cref(settings), share);
  }
  // Joining also makes the threads' relaxed counter updates visible to the loads below.
  for (auto& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only completely received files count as requests, so a check run reports 0.
  const double requests = static_cast<double>(total_requests.load());
  std::printf(
      "%llu sessions, %llu requests, %llu bytes, %.3f s, %.1f requests/s, %.1f MiB/s, client CPU "
      "%.2f s, %llu failed\n",
      static_cast<unsigned long long>(total_sessions.load()),
      static_cast<unsigned long long>(total_requests.load()),
      static_cast<unsigned long long>(total_bytes.load()), seconds, requests / seconds,
      static_cast<double>(total_bytes.load()) / seconds / 1048576.0, CpuSeconds(),
      static_cast<unsigned long long>(total_failures.load()));
  return total_failures.load() == 0 ? 0 : 1;
}
