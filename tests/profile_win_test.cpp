// The profile on Windows, read by the system's own call, in working folders below the path limit
// (as Windows keeps them) whose profile file lies within it or past it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/windows_api.h"
#include "tests/support/temp_folder.h"

namespace updater {
namespace {

// Makes `folder` the working folder for its lifetime.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::wstring& folder) {
    previous_.resize(
        ::GetCurrentDirectoryW(static_cast<DWORD>(previous_.size()), previous_.data()));
    entered_ = ::SetCurrentDirectoryW(folder.c_str()) != 0;
  }
  ~WorkingFolder() { ::SetCurrentDirectoryW(previous_.c_str()); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  bool Entered() const { return entered_; }

 private:
  std::wstring previous_ = std::wstring(32768, L'\0');
  bool entered_ = false;
};

TEST(ProfileWinTest, TheProfileIsReadAlsoPastThePathLimit) {
  // The working folder's length; the profile's full path is 12 characters longer.
  for (const std::size_t length : {200u, 247u, 250u, 258u}) {
    SCOPED_TRACE(std::to_string(length + 12) + " characters");
    const test::TempFolder outer;
    const std::wstring folder = outer.Path().wstring() + L"\\" +
                                std::wstring(length - outer.Path().wstring().size() - 1, L'g');
    ASSERT_EQ(folder.size(), length);
    std::filesystem::create_directories(folder);
    std::ofstream(std::filesystem::path(folder) / "Duskrun.cfg", std::ios::binary)
        << "[Game Options]\r\nLanguage=engl\r\nRemoteHost_0=updates.example\r\n";
    const WorkingFolder working(folder);
    ASSERT_TRUE(working.Entered()) << ::GetLastError();
    const platform::Profile profile("Duskrun.cfg");
    EXPECT_EQ(profile.GetString("Game Options", "Language", "russ", 5), "engl");
    EXPECT_EQ(profile.GetString("Game Options", "RemoteHost_0", "", 256), "updates.example");
  }
}

}  // namespace
}  // namespace updater
