// Reading keys of an INI-style profile file, as the Windows profile call reads them: the game's
// launcher writes its configuration file with that call's counterpart.
//
// Windows: the system's own GetPrivateProfileStringA. POSIX: the project's reader
// (profile/profile_file.h), which follows that call's rules.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace updater::platform {

class Profile {
 public:
  // An empty profile, in which every key is missing.
  Profile();
  // The profile file at `path`, relative to the working folder. A file that is missing or cannot
  // be read (or is not a regular file) is an empty profile in which every key is missing.
  explicit Profile(std::string path);
  Profile(Profile&&) noexcept;
  Profile& operator=(Profile&&) noexcept;
  ~Profile();

  // The key's value, or `fallback` when the section or key is missing, as a buffer of
  // `buffer_size` bytes would receive it (at most buffer_size - 1 bytes).
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        std::size_t buffer_size) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace updater::platform
