/*
 * Copies a window's rectangle from the screen into memory and writes it as a PNG put together by
 * hand, with zlib for compression and checksums. Capture turns the pixels into tightly packed RGB
 * rows and sets the width and height that WritePng needs to find each row. WritePng builds the
 * whole picture in memory before it opens the path, so a failed compression leaves an existing
 * file untouched.
 */
#include "tools/win32/window_png.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace updater::win32 {
namespace {

void AppendBigEndian(std::string& out, std::uint32_t value) {
  // Highest byte first, as PNG wants its numbers: 1234 (0x4D2) becomes 00 00 04 D2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so the two are joined first. With no
  // data, as in IEND, the chunk is 12 bytes: length, type and checksum.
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
  // compress2 has replaced the worst-case size with the real one; the unused tail must not get
  // into IDAT.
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
  // The bitmap owns these bytes, so they are read before DeleteObject, and after GdiFlush, since
  // GDI may hold the copy back. At 4 bytes a pixel the rows have no padding: with width 100,
  // counting from 0, pixel 2 of row 1 is i = 102, read from byte 408 and stored from byte 306 with
  // blue and red swapped.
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

}  // namespace

bool SaveWindowPicture(HWND window, const char* path) {
  ::GdiFlush();
  int width = 0;
  int height = 0;
  const std::vector<unsigned char> rgb = Capture(window, width, height);
  return WritePng(path, width, height, rgb);
}

}  // namespace updater::win32
