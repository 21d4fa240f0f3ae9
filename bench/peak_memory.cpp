// Peak memory of one check, measured in a process that does nothing else: the serving peer runs in
// a child process, so its copy of the files does not count.
//
//   peak_memory check-4gib     one matching file of 4 GiB (sparse): memory must not grow with it
//   peak_memory check-1mib     the same with a 1 MiB file, for comparison
//   peak_memory fetch-plain [MiB]    one file fetched plain (512 MiB unless told)
//   peak_memory fetch-packed [MiB]   one file fetched packed at level 6 (1024 MiB unless told)
//   peak_memory zlib-bomb            a packed payload of 4 MiB that would unpack to 4 GiB of
//                                    zeros: unpacked to disk until it fails, never held
//
//   peak_memory list-1m              a list of 1,000,000 small files, none of them present: every
//                                    name goes on the fetch list; the server closes at the first
//                                    request
//
// A payload is written to disk as it arrives, so no fetch should grow with the file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/dataset.h"
#include "common/checksum.h"
#include "peer/update_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "update/protocol.h"
#include "update/update_check.h"

namespace {

using updater::peer::MakeServedFile;
using updater::peer::ServedFile;

// The checksum of `size` zero bytes, computed in blocks.
std::string ZerosChecksum(std::uint64_t size) {
  std::vector<std::byte> zeros(1 << 20);
  std::uint32_t checksum = 0;
  for (std::uint64_t done = 0; done < size; done += zeros.size()) {
    checksum = updater::ExtendChecksum(
        checksum, {zeros.data(), std::min<std::uint64_t>(zeros.size(), size - done)});
  }
  return updater::ChecksumText(checksum);
}

// A zlib stream of `size` zero bytes, packed as tightly as zlib packs: some 1/1000 of the size.
std::string PackedZeros(std::uint64_t size) {
  z_stream zlib{};
  if (deflateInit(&zlib, 9) != Z_OK) std::abort();
  std::vector<unsigned char> zeros(1 << 20);
  std::vector<unsigned char> out(1 << 20);
  std::string packed;
  std::uint64_t left = size;
  int result = Z_OK;
  do {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    zlib.next_in = zeros.data();
    zlib.avail_in = static_cast<uInt>(take);
    left -= take;
    do {
      zlib.next_out = out.data();
      zlib.avail_out = static_cast<uInt>(out.size());
      result = deflate(&zlib, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      packed.append(reinterpret_cast<const char*>(out.data()), out.size() - zlib.avail_out);
    } while (zlib.avail_out == 0);
  } while (left > 0 || result != Z_STREAM_END);
  deflateEnd(&zlib);
  return packed;
}

long MaxRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A list of a million small files as a game's server lists them (about 30 bytes a name).
constexpr int kListEntries = 1'000'000;

std::vector<ServedFile> MillionSmallFiles() {
  std::vector<ServedFile> files(kListEntries);
  for (int i = 0; i < kListEntries; ++i) {
    files[i].name =
        "maps\\region-" + std::to_string(i % 1000) + "\\tile-" + std::to_string(i) + ".dat";
    files[i].checksum_text = std::to_string(3'000'000'000u + static_cast<unsigned>(i));
  }
  return files;
}

// The bytes of the greeting and the list: a server cut there answers no request.
std::size_t GreetingAndListSize(const std::vector<ServedFile>& files) {
  std::size_t size = updater::protocol::Line(updater::protocol::kGreetings).size() +
                     updater::protocol::Line(updater::protocol::kListHeader).size() + 4;
  for (const auto& file : files) {
    size += updater::protocol::Line(file.name).size() +
            updater::protocol::Line(file.checksum_text).size();
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  updater::test::TempFolder game;
  std::uint64_t local_size = 0;
  std::size_t fetch_mib = 0;
  if (mode == "check-4gib" || mode == "check-1mib") {
    local_size = mode == "check-4gib" ? (std::uint64_t{4} << 30) + 123 : 1 << 20;
    const int fd = ::open((game.Path() / "huge.pak").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(local_size)) != 0) return 1;
    ::close(fd);
  } else if (mode == "fetch-plain" || mode == "fetch-packed") {
    fetch_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : mode == "fetch-plain" ? 512 : 1024;
    if (fetch_mib == 0 || fetch_mib > 2047) return 2;
  } else if (mode != "zlib-bomb" && mode != "list-1m") {
    std::fprintf(stderr,
                 "usage: peak_memory check-4gib|check-1mib|fetch-plain [MiB]|fetch-packed "
                 "[MiB]|zlib-bomb|list-1m\n");
    return 2;
  }

  int port_pipe[2];
  if (::pipe(port_pipe) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    std::vector<ServedFile> files;
    updater::peer::ServerOptions options;
    if (mode == "list-1m") {
      files = MillionSmallFiles();
      options.close_after_bytes = GreetingAndListSize(files);
    } else if (local_size > 0) {
      ServedFile file;
      file.name = "huge.pak";
      file.checksum_text = ZerosChecksum(local_size);
      files.push_back(file);
    } else if (mode == "zlib-bomb") {
      ServedFile bomb;
      bomb.name = "bomb.pak";
      bomb.checksum_text = "x";
      bomb.packed = true;
      bomb.payload = PackedZeros(std::uint64_t{4} << 30);
      files.push_back(std::move(bomb));
    } else {
      files.push_back(MakeServedFile("big.pak", updater::bench::MixedContent(fetch_mib << 20, 3),
                                     mode == "fetch-packed", 6));
    }
    updater::peer::UpdateServer peer(std::move(files), options);
    const std::uint16_t port = peer.Port();
    (void)!::write(port_pipe[1], &port, sizeof port);
    ::pause();
    return 0;
  }
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;

  const long before = MaxRssKiB();
  updater::CheckSettings settings;
  settings.language = updater::UiLanguage::English;
  settings.game_folder = game.Game();
  updater::test::RecordingWindow window("127.0.0.1", port);
  updater::RunUpdateCheck(window, settings);
  const long after = MaxRssKiB();
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);

  for (const auto& line : window.log) std::printf("  log: %s\n", line.c_str());
  std::printf("%s%s: peak resident memory %.1f MiB (%.1f MiB before the check)\n", mode.c_str(),
              fetch_mib > 0 ? (" " + std::to_string(fetch_mib) + " MiB").c_str() : "",
              after / 1024.0, before / 1024.0);
  return 0;
}
