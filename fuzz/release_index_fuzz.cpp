// Fuzz target of the release index reader: any bytes as a fetched release.index. The reader
// refuses with a reason or gives an index whose views lie inside the input, whose signed part
// ends where the signature line starts, and which reads the same twice; the signature check then
// runs against the key of the corpus's indexes (so that inputs carrying a valid signature get
// through to the endorsement and key checks) and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/release_index.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The key that signed fuzz/corpus/release_index/*.
constexpr std::string_view kCorpusKey =
    "BLVzrOn3ksQrGyXgQtLey0Z6BSXHa2jL/SS4megCit17YMt8fcBk+kLfiDgOuI8SNWwcE0zOJO/OqHoUZh8hERA=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const updater::IndexReading reading = updater::ReadReleaseIndex(text);
  Check(reading.index.has_value() == reading.refusal.empty());
  if (!reading.index) return 0;
  const updater::ReleaseIndex& index = *reading.index;
  Check(text.substr(0, index.signed_bytes.size()) == index.signed_bytes);
  Check(text.substr(index.signed_bytes.size()).rfind("signature ", 0) == 0);
  Check(index.sequence >= 1);
  for (const updater::IndexedFile& file : index.files) {
    Check(Inside(file.name, text) && !file.name.empty());
    Check(file.name.find('\r') == std::string_view::npos);
    Check(Inside(file.checksum_text, text));
  }
  const updater::IndexReading again = updater::ReadReleaseIndex(text);
  Check(again.index && again.index->files.size() == index.files.size() &&
        again.index->sequence == index.sequence);
  const auto key = updater::PublicKeyFromText(kCorpusKey);
  Check(key.has_value());
  (void)updater::RefusalOfSignature(index, *key);
  return 0;
}
