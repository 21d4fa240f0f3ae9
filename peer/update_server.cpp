/*
 * Serves a fixed set of files to one client at a time. The constructor opens the listener and
 * starts a thread on Serve, which hands accepted connections to Talk until the destructor sets
 * stopping_. Talk reads requests through a PeerStream and answers through Output, which ends the
 * dialogue once its byte budget is spent. files_ stays as it is once the thread runs, so Talk and
 * FullDialogueSize read it without a lock.
 */
#include "peer/update_server.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "common/checksum.h"
#include "common/pack.h"
#include "peer/peer_stream.h"
#include "update/protocol.h"

namespace updater::peer {
namespace {

using platform::StreamSocket;

// How long the server waits for a client that has gone quiet before it gives the connection up.
constexpr std::chrono::seconds kPatience{60};

// Sends with a byte budget: once it is spent the connection is cut.
class Output {
 public:
  Output(StreamSocket& socket, std::optional<std::size_t> budget)
      : socket_(socket), budget_(budget) {}
  bool Send(std::string_view bytes) {
    bool cut = false;
    if (budget_) {
      // Reaching the budget exactly is a cut too: with 10 left, sends of 6 and 4 bytes both go out
      // whole, yet the second returns false.
      if (bytes.size() >= *budget_) {
        bytes = bytes.substr(0, *budget_);
        cut = true;
      }
      *budget_ -= bytes.size();
    }
    return socket_.SendAll(std::as_bytes(std::span(bytes)), kPatience) && !cut;
  }

 private:
  StreamSocket& socket_;
  std::optional<std::size_t> budget_;
};

}  // namespace

ServedFile MakeServedFile(std::string name, std::string_view content, bool packed, int level) {
  ServedFile file;
  file.name = std::move(name);
  // The checksum is of the unpacked content, also when the payload is packed.
  file.checksum_text =
      ChecksumText(FileChecksum(std::as_bytes(std::span(content.data(), content.size()))));
  file.packed = packed;
  if (!packed) {
    file.payload = content;
    return file;
  }
  file.payload = PackPayload(std::as_bytes(std::span(content.data(), content.size())), level);
  return file;
}

std::vector<ServedFile> ServeFolder(
    const std::filesystem::path& folder,
    const std::function<bool(const std::string&, std::uintmax_t)>& pack) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting gives the same list on each run over the same
  // folder.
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
  listener_ = platform::ListeningSocket::Listen(options_.bind_address, options_.port, 16);
  if (!listener_.Valid()) {
    throw std::runtime_error("cannot listen on " + options_.bind_address + ":" +
                             std::to_string(options_.port));
  }
  port_ = listener_.Port();
  // Started last, as Serve uses files_, options_ and listener_ at once; a throw above leaves no
  // thread to join.
  thread_ = std::thread([this] { Serve(); });
}

UpdateServer::~UpdateServer() {
  // Set before the wake connection is made, or Serve could take that one for a client and wait in
  // Talk for its first line.
  stopping_ = true;
  // A connection of its own ends the wait for the next client at once, not at the wait's end:
  // tests start and stop a server per case.
  const std::string own = options_.bind_address == "0.0.0.0" ? "127.0.0.1" : options_.bind_address;
  platform::StreamSocket wake;
  if (const auto address = platform::ResolveIpv4(own)) {
    wake = platform::StreamSocket::Connect(*address, port_, std::chrono::seconds(1));
  }
  thread_.join();
}

std::size_t UpdateServer::FullDialogueSize() const {
  // The 4 is the file count after the list header; the one in the loop is the payload's size. Both
  // must follow what Talk sends.
  std::size_t size = protocol::Line(protocol::kGreetings).size() +
                     protocol::Line(protocol::kListHeader).size() + 4;
  for (const auto& file : files_) {
    size += protocol::Line(file.name).size() + protocol::Line(file.checksum_text).size();
    size += protocol::Line(file.packed ? protocol::kPackedFile : protocol::kPlainFile).size() + 4 +
            file.payload.size();
  }
  return size;
}

void UpdateServer::Serve() {
  while (!stopping_) {
    StreamSocket connection = listener_.Accept(std::chrono::milliseconds(50));
    if (connection.Valid() && !stopping_) Talk(connection);
  }
}

void UpdateServer::Talk(StreamSocket& connection) {
  Output out(connection, options_.close_after_bytes);
  PeerStream in(connection, kPatience);
  std::unordered_map<std::string_view, const ServedFile*> by_name;
  // The keys view the names in files_. Of two files with one name emplace keeps the first, so a
  // request finds that one though the list shows both.
  for (const auto& file : files_) by_name.emplace(file.name, &file);

  bool talking = true;
  while (talking) {
    const auto line = in.Line();
    if (!line) return;
    if (*line == protocol::kHello) {
      talking = out.Send(protocol::Line(protocol::kGreetings));
    } else if (*line == protocol::kListRequest) {
      std::string list = protocol::Line(protocol::kListHeader) +
                         protocol::Le32(static_cast<std::uint32_t>(files_.size()));
      for (const auto& file : files_) {
        list += protocol::Line(file.name) + protocol::Line(file.checksum_text);
      }
      talking = out.Send(list);
    } else if (*line == protocol::kGet) {
      const auto name = in.Line();
      if (!name) return;
      const auto found = by_name.find(*name);
      // A name must match the listed one byte for byte; otherwise the dialogue ends without a
      // reply.
      if (found == by_name.end()) break;
      const ServedFile& file = *found->second;
      const std::string head =
          protocol::Line(file.packed ? protocol::kPackedFile : protocol::kPlainFile) +
          protocol::Le32(static_cast<std::uint32_t>(file.payload.size()));
      talking = out.Send(head) && out.Send(file.payload);
    } else {
      break;  // "Bye", or something this server does not speak
    }
  }
  // Close the sending side and wait for the client to let go, so that it sees a clean close.
  connection.ShutdownSend();
  // Reads and drops what still comes until the client closes or stays silent for kPatience:
  // closing a TCP socket with unread input can send a reset, which may cost the client replies it
  // has not read yet.
  while (in.Line()) {
  }
}

}  // namespace updater::peer
