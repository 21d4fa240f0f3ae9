// A run in the middle of a save, for the game folder's tests on Windows, in a process of its own.
// Usage: save_in_progress FOLDER NAME. Begins the save of NAME in the game folder FOLDER, writes
// part of it, says "saving" on standard output and waits. When its standard input ends, it ends
// the process at once as closing the window during a check does, the save still open.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <span>
#include <string_view>

#include "platform/game_folder.h"
#include "platform/windows_api.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: save_in_progress FOLDER NAME\n");
    return 2;
  }
  try {
    const auto game = updater::platform::GameFolder::At(argv[1]);
    const auto save = game.BeginSave(argv[2]);
    constexpr std::string_view kPart = "the first part of the new file";
    save->Append(std::as_bytes(std::span(kPart.data(), kPart.size())));
    constexpr std::string_view kSaving = "saving\n";  // as it is, not in the C library's text mode
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kSaving.data(), kSaving.size(), &written,
                nullptr);
    char byte = 0;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    ::TerminateProcess(::GetCurrentProcess(), 0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "save_in_progress: %s\n", error.what());
  }
  return 1;
}
