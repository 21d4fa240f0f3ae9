// The floor for serving payloads: the same files sent by a plain blocking sendfile loop, one
// thread per connection, no protocol. Each connection gets every file of FOLDER, then is closed.
//
//   sendfile_floor PORT FOLDER
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sendfile_floor PORT FOLDER\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4096) != 0) {
    std::perror("sendfile_floor");
    return 1;
  }
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::thread([connection, &files] {
      for (const auto& name : files) {
        const int file = ::open(name.c_str(), O_RDONLY);
        struct stat info {};
        ::fstat(file, &info);
        off_t offset = 0;
        while (offset < info.st_size) {
          if (::sendfile(connection, file, &offset, info.st_size - offset) <= 0) break;
        }
        ::close(file);
      }
      ::close(connection);
    }).detach();
  }
}
