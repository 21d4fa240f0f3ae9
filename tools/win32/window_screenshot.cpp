// window-screenshot.exe LANGUAGE OUTPUT.png: the Win32 window after a check against a small
// in-process update server, taken from the screen (under Wine on Xvfb for the README).
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/main_window.h"
#include "app/win32/wide_text.h"
#include "peer/update_server.h"
#include "tests/support/temp_folder.h"
#include "update/messages.h"

namespace {

void AppendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  AppendBigEndian(
      out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                              static_cast<uInt>(typed.size()))));
}

// An 8-bit RGB PNG of `rgb` rows (width * 3 bytes each).
bool WritePng(const char* path, int width, int height, const std::vector<unsigned char>& rgb) {
  std::string raw;
  for (int row = 0; row < height; ++row) {
    raw.push_back('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(row) * width * 3]),
               static_cast<std::size_t>(width) * 3);
  }
  uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  std::string header;
  AppendBigEndian(header, static_cast<std::uint32_t>(width));
  AppendBigEndian(header, static_cast<std::uint32_t>(height));
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

// The window as it is on the screen, frame and title bar included.
std::vector<unsigned char> Capture(HWND window, int& width, int& height) {
  RECT place;
  ::GetWindowRect(window, &place);
  width = place.right - place.left;
  height = place.bottom - place.top;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // top row first
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
  ::GdiFlush();
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  const auto* bgrx = static_cast<const unsigned char*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    rgb[i * 3] = bgrx[i * 4 + 2];
    rgb[i * 3 + 1] = bgrx[i * 4 + 1];
    rgb[i * 3 + 2] = bgrx[i * 4];
  }
  ::SelectObject(memory, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return rgb;
}

void HandleMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace updater;
  if (argc != 3) {
    std::fprintf(stderr, "usage: window-screenshot engl|russ OUTPUT.png\n");
    return 2;
  }
  test::TempFolder game;
  const std::vector<peer::ServedFile> files = {
      peer::MakeServedFile("data\\maps\\town.map", std::string(20000, '.'), true),
      peer::MakeServedFile("readme.txt", "Duskrun 1.6\n", false)};
  // On the default port when it is free, so that the picture shows what a player sees.
  std::unique_ptr<peer::UpdateServer> server;
  try {
    server = std::make_unique<peer::UpdateServer>(
        files, peer::ServerOptions{"127.0.0.1", 4040, std::nullopt});
  } catch (const std::exception&) {
    server = std::make_unique<peer::UpdateServer>(files);
  }

  win32::WindowSetup setup;
  setup.config = game.ProfileOf(std::string("[Game Options]\r\nLanguage=") + argv[1] +
                                "\r\nRemoteHost_0=update.duskrun.example\r\n");
  setup.default_host = "localhost";
  setup.check.game_folder = game.Game();
  const auto form = win32::TMainForm::Create(::GetModuleHandleW(nullptr), std::move(setup));
  if (!form) {
    std::fprintf(stderr, "window-screenshot: no window can be made (no display)\n");
    return 1;
  }
  form->CsePort.SetValue(server->Port());
  ::ShowWindow(form->Handle(), SW_SHOW);
  ::SetForegroundWindow(form->Handle());
  ::SendMessageW(form->BCheck, BM_CLICK, 0, 0);
  const std::wstring last_line = win32::Utf8ToWide(Text(Msg::CheckingEnd, form->Language()));
  auto log_ends_with_last_line = [&] {
    std::wstring log(static_cast<std::size_t>(::GetWindowTextLengthW(form->MLog)) + 1, L'\0');
    log.resize(static_cast<std::size_t>(
        ::GetWindowTextW(form->MLog, log.data(), static_cast<int>(log.size()))));
    return log.size() >= last_line.size() &&
           log.compare(log.size() - last_line.size(), last_line.size(), last_line) == 0;
  };
  while (!::IsWindowEnabled(form->BCheck) || !log_ends_with_last_line()) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    HandleMessages();
  }
  ::RedrawWindow(form->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  HandleMessages();
  ::GdiFlush();
  int width = 0;
  int height = 0;
  const auto rgb = Capture(form->Handle(), width, height);
  return WritePng(argv[2], width, height, rgb) ? 0 : 1;
}
