// Load for update-server benchmarks, over loopback only: many concurrent clients on one thread.
//
//   server_load check PORT N      N concurrent up-to-date checks (greeting, list, goodbye)
//   server_load install PORT N    N concurrent first installs (every listed file fetched)
//   server_load drain PORT N      N concurrent connections read to their end (the sendfile floor)
//   server_load idle PORT N       N connections that send nothing; holds them until stdin closes
//
// Prints one line: connections, seconds, bytes received, MiB/s, and when the first and the last
// connection ended (how evenly a capped server shares its rate). Payloads are counted and
// dropped, never kept.
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "update/protocol.h"

namespace {

using asio::ip::tcp;
namespace protocol = updater::protocol;

std::uint64_t total_bytes = 0;
std::size_t finished = 0;
std::size_t failed = 0;
std::vector<std::chrono::steady_clock::time_point> done_at;  // in the order they ended

// One client's dialogue, driven by callbacks on the one thread.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io, std::string mode, std::uint16_t port)
      : socket_(io), mode_(std::move(mode)), port_(port) {}

  void Start() {
    socket_.async_connect(
        {asio::ip::make_address("127.0.0.1"), port_},
        [self = shared_from_this()](const std::error_code& error) {
          if (error) return self->Fail();
          if (self->mode_ == "drain") return self->Drain();
          if (self->mode_ == "idle") return self->Done();
          self->Send(protocol::Line(protocol::kHello) + protocol::Line(protocol::kListRequest),
                     [self] { self->ReadList(); });
        });
  }

 private:
  template <typename Next>
  void Send(std::string text, Next next) {
    auto bytes = std::make_shared<std::string>(std::move(text));
    asio::async_write(
        socket_, asio::buffer(*bytes),
        [self = shared_from_this(), bytes, next](const std::error_code& error, std::size_t) {
          if (error) return self->Fail();
          next();
        });
  }

  std::size_t Available() const { return buffer_.size() - at_; }
  // Drops what was read already, once it is worth the move.
  void Compact() {
    if (at_ > 65536 && at_ * 2 > buffer_.size()) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
  }
  std::uint32_t TakeLe32() {
    std::array<std::byte, 4> bytes{};
    std::memcpy(bytes.data(), buffer_.data() + at_, 4);
    at_ += 4;
    return protocol::DecodeLittleEndian32(bytes);
  }

  // Reads until at least `count` unread bytes are buffered.
  template <typename Next>
  void Need(std::size_t count, Next next) {
    if (Available() >= count) return next();
    auto block = std::make_shared<std::array<char, 65536>>();
    socket_.async_read_some(asio::buffer(*block),
                            [self = shared_from_this(), block, count, next](
                                const std::error_code& error, std::size_t got) {
                              if (error) return self->Fail();
                              total_bytes += got;
                              self->buffer_.append(block->data(), got);
                              self->Need(count, next);
                            });
  }

  // Reads one line, CR LF removed.
  template <typename Next>
  void Line(Next next) {
    const auto end = buffer_.find(protocol::kLineEnd, at_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(at_, end - at_);
      at_ = end + 2;
      Compact();
      return next(std::move(line));
    }
    Need(Available() + 1, [self = shared_from_this(), next] { self->Line(next); });
  }

  void ReadList() {
    Line([self = shared_from_this()](std::string greeting) {
      if (greeting != protocol::kGreetings) return self->Fail();
      self->Line([self](std::string header) {
        if (header != protocol::kListHeader) return self->Fail();
        self->Need(4, [self] {
          self->left_ = self->TakeLe32();
          self->ReadEntry();
        });
      });
    });
  }

  void ReadEntry() {
    if (left_ == 0) return mode_ == "install" ? FetchNext() : Goodbye();
    Line([self = shared_from_this()](std::string name) {
      self->Line([self, name](std::string) {
        self->names_.push_back(name);
        --self->left_;
        self->ReadEntry();
      });
    });
  }

  void FetchNext() {
    if (next_ == names_.size()) return Goodbye();
    Send(protocol::Line(protocol::kGet) + protocol::Line(names_[next_++]),
         [self = shared_from_this()] {
           self->Line([self](std::string reply) {
             if (reply != protocol::kPlainFile && reply != protocol::kPackedFile)
               return self->Fail();
             self->Need(4, [self] { self->Skip(self->TakeLe32()); });
           });
         });
  }

  // Drops `count` payload bytes as they come.
  void Skip(std::uint64_t count) {
    const std::uint64_t buffered = std::min<std::uint64_t>(count, Available());
    at_ += buffered;
    Compact();
    count -= buffered;
    if (count == 0) return FetchNext();
    auto block = std::make_shared<std::array<char, 65536>>();
    socket_.async_read_some(
        asio::buffer(block->data(), std::min<std::uint64_t>(count, block->size())),
        [self = shared_from_this(), block, count](const std::error_code& error, std::size_t got) {
          if (error) return self->Fail();
          total_bytes += got;
          self->Skip(count - got);
        });
  }

  void Goodbye() {
    Send(protocol::Line(protocol::kBye), [self = shared_from_this()] { self->Drain(); });
  }

  // Reads to the end of the stream.
  void Drain() {
    auto block = std::make_shared<std::array<char, 65536>>();
    socket_.async_read_some(
        asio::buffer(*block),
        [self = shared_from_this(), block](const std::error_code& error, std::size_t got) {
          total_bytes += got;
          if (error) return self->Done();
          self->Drain();
        });
  }

  void Done() {
    done_at.push_back(std::chrono::steady_clock::now());
    ++finished;
    if (mode_ == "idle") held_.push_back(shared_from_this());
  }
  void Fail() { ++failed; }

  tcp::socket socket_;
  std::string mode_;
  std::uint16_t port_;
  std::string buffer_;
  std::size_t at_ = 0;  // the first unread byte of buffer_
  std::uint32_t left_ = 0;
  std::vector<std::string> names_;
  std::size_t next_ = 0;

 public:
  static std::vector<std::shared_ptr<Client>> held_;
};

std::vector<std::shared_ptr<Client>> Client::held_;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: server_load check|install|drain|idle PORT N\n");
    return 2;
  }
  const std::string mode = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  const std::size_t count = std::stoul(argv[3]);
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) std::make_shared<Client>(io, mode, port)->Start();
  io.run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto ended = [&](std::size_t i) {
    return done_at.empty() ? 0.0 : std::chrono::duration<double>(done_at[i] - start).count();
  };
  std::printf(
      "%s: %zu connections, %zu finished, %zu failed, %.3f s, %llu bytes, %.1f MiB/s; first "
      "ended at %.3f s, half by %.3f s, last at %.3f s\n",
      mode.c_str(), count, finished, failed, seconds, static_cast<unsigned long long>(total_bytes),
      total_bytes / seconds / 1048576.0, ended(0), ended(done_at.size() / 2),
      ended(done_at.size() ? done_at.size() - 1 : 0));
  std::fflush(stdout);
  if (mode == "idle") {
    std::string ignored;
    std::getline(std::cin, ignored);  // hold the connections until told
    Client::held_.clear();            // before the io_context their sockets belong to goes
  }
  return failed == 0 ? 0 : 1;
}
