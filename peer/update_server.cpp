#include "peer/update_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "common/checksum.h"

namespace updater::peer {
std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

namespace {

// Sends with a byte budget: once it is spent the connection is cut.
class Output {
 public:
  Output(int fd, std::optional<std::size_t> budget) : fd_(fd), budget_(budget) {}
  bool Send(std::string_view bytes) {
    bool cut = false;
    if (budget_) {
      if (bytes.size() >= *budget_) {
        bytes = bytes.substr(0, *budget_);
        cut = true;
      }
      *budget_ -= bytes.size();
    }
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return !cut;
  }

 private:
  int fd_;
  std::optional<std::size_t> budget_;
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> Next() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      char block[4096];
      const ssize_t got = ::recv(fd_, block, sizeof block, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(block, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace

ServedFile MakeServedFile(std::string name, std::string_view content, bool packed, int level) {
  ServedFile file;
  file.name = std::move(name);
  file.checksum_text =
      ChecksumText(FileChecksum(std::as_bytes(std::span(content.data(), content.size()))));
  file.packed = packed;
  if (!packed) {
    file.payload = content;
    return file;
  }
  uLongf size = compressBound(content.size());
  file.payload.resize(size);
  if (compress2(reinterpret_cast<Bytef*>(file.payload.data()), &size,
                reinterpret_cast<const Bytef*>(content.data()), content.size(), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  file.payload.resize(size);
  return file;
}

std::vector<ServedFile> ServeFolder(
    const std::filesystem::path& folder,
    const std::function<bool(const std::string&, std::uintmax_t)>& pack) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<ServedFile> files;
  for (const auto& path : paths) {
    std::string name = std::filesystem::relative(path, folder).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    std::ifstream in(path, std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(in), {});
    const bool packed = pack(name, content.size());
    files.push_back(MakeServedFile(std::move(name), content, packed));
  }
  return files;
}

UpdateServer::UpdateServer(std::vector<ServedFile> files, ServerOptions options)
    : files_(std::move(files)), options_(std::move(options)) {
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  socklen_t length = sizeof address;
  if (::inet_pton(AF_INET, options_.bind_address.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.Get(), 16) != 0 ||
      ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on " + options_.bind_address + ":" +
                             std::to_string(options_.port));
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

UpdateServer::~UpdateServer() {
  stopping_ = true;
  thread_.join();
}

std::size_t UpdateServer::FullDialogueSize() const {
  std::size_t size = std::string_view("Greetings\r\nTake hashes list\r\n").size() + 4;
  for (const auto& file : files_) {
    size += file.name.size() + file.checksum_text.size() + 4;
    size += (file.packed ? 11 : 7) + 4 + file.payload.size();
  }
  return size;
}

void UpdateServer::Serve() {
  while (!stopping_) {
    pollfd waiting{listener_.Get(), POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) continue;
    const int on = 1;
    ::setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Talk(connection.Get());
    ++connections_;
  }
}

void UpdateServer::Talk(int connection) {
  Output out(connection, options_.close_after_bytes);
  LineReader in(connection);
  std::unordered_map<std::string_view, const ServedFile*> by_name;
  for (const auto& file : files_) by_name.emplace(file.name, &file);

  bool talking = true;
  while (talking) {
    const auto line = in.Next();
    if (!line) return;
    if (*line == "Hello1") {
      talking = out.Send("Greetings\r\n");
    } else if (*line == "Give hashes list") {
      std::string list = "Take hashes list\r\n" + Le32(static_cast<std::uint32_t>(files_.size()));
      for (const auto& file : files_) list += file.name + "\r\n" + file.checksum_text + "\r\n";
      talking = out.Send(list);
    } else if (*line == "Get") {
      const auto name = in.Next();
      if (!name) return;
      const auto found = by_name.find(*name);
      if (found == by_name.end()) break;
      const ServedFile& file = *found->second;
      const std::string head = std::string(file.packed ? "Catchpack\r\n" : "Catch\r\n") +
                               Le32(static_cast<std::uint32_t>(file.payload.size()));
      talking = out.Send(head) && out.Send(file.payload);
    } else {
      break;  // "Bye", or something this server does not speak
    }
  }
  // Close the sending side and wait for the client to let go, so that it sees a clean close.
  ::shutdown(connection, SHUT_WR);
  while (in.Next()) {
  }
}

}  // namespace updater::peer
