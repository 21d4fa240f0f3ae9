#include "server/publish/updater_note.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace updater::server {
namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

void NoteTheUpdater(std::span<const SourceFile> files, std::vector<std::string>& notes,
                    std::vector<std::string>& warnings) {
  for (const SourceFile& file : files) {
    if (SameLetters(file.listed, "updater.exe")) {
      notes.push_back(file.shown +
                      " is the updater for Windows: players who run it from the game folder get "
                      "this one at their next start");
    } else if (SameLetters(file.listed, "updater")) {
      notes.push_back(file.shown +
                      " is the updater for Linux: players who run it from the game folder get "
                      "this one at their next start");
      // The Debian package's updater runs from /usr/bin, which is the package manager's and no
      // player's to write: a copy saved into the game folder never runs in its place.
      warnings.push_back(file.shown +
                         ": the updater of the Debian package (/usr/bin/updater) cannot replace "
                         "itself; its players get a new one only with the package");
    }
  }
}

}  // namespace updater::server
