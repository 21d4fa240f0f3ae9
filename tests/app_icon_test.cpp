// The Windows program's icon (app/win32/updater.ico): an image for every size Windows asks for,
// from the 16 pixels of a title bar to the 256 of Explorer's largest view at 100 %, each whole
// and of the size its directory entry names. Read here with a small reader of the ICO format:
// the directory (6 bytes, then 16 a image), each image a PNG (the 256 pixel one, as Windows
// stores it) or a DIB whose header has twice the height (colour and mask).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace updater {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct IconImage {
  int width = 0;
  int height = 0;
  int bits = 0;
  bool png = false;
};

// The icon's images, or the first fault found in `fault`.
struct IconReading {
  std::vector<IconImage> images;
  std::string fault;
};

unsigned Little(const Bytes& data, std::size_t at, int bytes) {
  unsigned value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data[at + static_cast<std::size_t>(i)];
  return value;
}

unsigned Big32(const Bytes& data, std::size_t at) {
  return static_cast<unsigned>(data[at]) << 24 | static_cast<unsigned>(data[at + 1]) << 16 |
         static_cast<unsigned>(data[at + 2]) << 8 | data[at + 3];
}

IconReading ReadIcon(const Bytes& data) {
  IconReading reading;
  auto fail = [&](std::string fault) {
    reading.fault = std::move(fault);
    return reading;
  };
  if (data.size() < 6) return fail("shorter than the directory's header");
  if (Little(data, 0, 2) != 0 || Little(data, 2, 2) != 1) return fail("not an icon");
  const std::size_t count = Little(data, 4, 2);
  if (data.size() < 6 + 16 * count) return fail("shorter than its directory");
  std::size_t images_start = 6 + 16 * count;
  std::vector<std::pair<std::size_t, std::size_t>> taken;  // each image's bytes
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    IconImage image;
    image.width = data[entry] == 0 ? 256 : data[entry];
    image.height = data[entry + 1] == 0 ? 256 : data[entry + 1];
    image.bits = static_cast<int>(Little(data, entry + 6, 2));
    const std::size_t size = Little(data, entry + 8, 4);
    const std::size_t offset = Little(data, entry + 12, 4);
    const std::string name = "image " + std::to_string(i) + ": ";
    if (Little(data, entry + 4, 2) != 1) return fail(name + "not one plane");
    if (offset < images_start || offset > data.size() || size > data.size() - offset) {
      return fail(name + "outside the file");
    }
    for (const auto& [start, end] : taken) {
      if (offset < end && start < offset + size) return fail(name + "overlaps another");
    }
    taken.emplace_back(offset, offset + size);
    static const std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    image.png = size >= 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature),
                                        data.begin() + static_cast<std::ptrdiff_t>(offset));
    if (image.png) {
      // The first chunk is IHDR: width, height, bit depth, colour type (6: RGBA).
      if (size < 8 + 8 + 13 || Big32(data, offset + 12) != 0x49484452) {
        return fail(name + "a PNG without its header");
      }
      if (static_cast<int>(Big32(data, offset + 16)) != image.width ||
          static_cast<int>(Big32(data, offset + 20)) != image.height) {
        return fail(name + "a PNG of another size than its entry");
      }
      if (data[offset + 24] != 8 || data[offset + 25] != 6) return fail(name + "a PNG not RGBA");
    } else {
      if (size < 40 || Little(data, offset, 4) != 40) return fail(name + "no DIB header");
      if (static_cast<int>(Little(data, offset + 4, 4)) != image.width ||
          static_cast<int>(Little(data, offset + 8, 4)) != 2 * image.height) {
        return fail(name + "a DIB of another size than its entry");
      }
      if (static_cast<int>(Little(data, offset + 14, 2)) != image.bits) {
        return fail(name + "a DIB of other bits than its entry");
      }
      const std::size_t colour = static_cast<std::size_t>(image.width * image.height * 4);
      const std::size_t mask_row = static_cast<std::size_t>((image.width + 31) / 32 * 4);
      if (size != 40 + colour + mask_row * static_cast<std::size_t>(image.height)) {
        return fail(name + "a DIB cut short or padded");
      }
    }
    reading.images.push_back(image);
  }
  return reading;
}

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AppIcon, HoldsEverySizeWindowsAsksForWith256AsPng) {
  const Bytes data = ReadFile(UPDATER_ICON_FILE);
  ASSERT_FALSE(data.empty()) << UPDATER_ICON_FILE;
  const IconReading reading = ReadIcon(data);
  ASSERT_EQ(reading.fault, "");
  std::set<int> sizes;
  for (const IconImage& image : reading.images) {
    SCOPED_TRACE(image.width);
    EXPECT_EQ(image.width, image.height);
    EXPECT_EQ(image.bits, 32);  // with alpha
    EXPECT_EQ(image.png, image.width == 256);
    EXPECT_TRUE(sizes.insert(image.width).second) << "twice";
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));
}

// The reader finds the faults it is there for: a test that could not fail would prove nothing.
TEST(AppIcon, TheReaderFindsDamagedIcons) {
  const Bytes good = ReadFile(UPDATER_ICON_FILE);
  ASSERT_GT(good.size(), 6u + 16 * 2);
  const std::size_t first = 6;                       // the first entry (16 pixels, a DIB)
  const std::size_t last = 6 + 16 * (good[4] - 1u);  // the last entry (256 pixels, a PNG)
  const std::size_t last_image = Little(good, last + 12, 4);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    const char* fault;
  };
  const Case cases[] = {
      {"type cursor", 2, 2, "not an icon"},
      {"entry says 20 pixels", first, 20, "image 0: a DIB of another size than its entry"},
      {"offset far out", first + 15, 0x7f, "image 0: outside the file"},
      {"PNG entry says 128", last, 128, "a PNG of another size than its entry"},
      {"PNG in greys", last_image + 25, 0, "a PNG not RGBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good;
    damaged[c.at] = c.value;
    EXPECT_NE(ReadIcon(damaged).fault.find(c.fault), std::string::npos) << ReadIcon(damaged).fault;
  }
  Bytes cut = good;
  cut.resize(cut.size() - 1);
  EXPECT_NE(ReadIcon(cut).fault.find("outside the file"), std::string::npos);
}

}  // namespace
}  // namespace updater
