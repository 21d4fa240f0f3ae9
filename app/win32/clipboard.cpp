/*
 * Replaces the clipboard's contents with one text, keeping the clipboard open through a scope
 * object so that each return after a successful open also closes it.
 */
#include "app/win32/clipboard.h"

#include <algorithm>

namespace updater::win32 {
namespace {

// The clipboard, open for this scope when Opened().
class OpenedClipboard {
 public:
  explicit OpenedClipboard(HWND owner) : opened_(::OpenClipboard(owner) != 0) {}
  ~OpenedClipboard() {
    if (opened_) ::CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool Opened() const { return opened_; }

 private:
  bool opened_;
};

}  // namespace

bool PutOnClipboard(HWND owner, std::wstring_view text) {
  const OpenedClipboard clipboard(owner);
  if (!clipboard.Opened() || !::EmptyClipboard()) return false;
  // One character more than the text, for the terminator: 5 characters take 6 * 2 = 12 bytes.
  // SetClipboardData needs movable memory, which stays this function's to free until that call
  // succeeds.
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return false;
  if (auto* copy = static_cast<wchar_t*>(::GlobalLock(memory))) {
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    ::GlobalUnlock(memory);
    if (::SetClipboardData(CF_UNICODETEXT, memory) != nullptr) return true;  // the clipboard's now
  }
  ::GlobalFree(memory);
  return false;
}

}  // namespace updater::win32
