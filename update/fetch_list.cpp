#include "update/fetch_list.h"

#include <algorithm>
#include <cstring>

namespace updater {
namespace {

// Small names share blocks: the first of kFirstBlockSize, each next one twice the size of the one
// before up to kBlockSize, so that a short list takes little memory and a long one few blocks. A
// block is never smaller than the record it was made for. A name longer than kPackedNameLimit is
// kept whole instead, so no full-sized block is left more than that short of full.
constexpr std::size_t kFirstBlockSize = 4 * 1024;
constexpr std::size_t kBlockSize = 1024 * 1024;
constexpr std::size_t kPackedNameLimit = 64 * 1024;

// Each record starts with a number, 7 bits a byte, least significant first, the top bit set on
// every byte but the last: a packed name's length times two, whose bytes follow; or a long name's
// index times two plus one.
std::size_t NumberBytes(std::size_t number) {
  std::size_t bytes = 1;
  for (; number >= 0x80; number >>= 7) ++bytes;
  return bytes;
}

char* PutNumber(char* out, std::size_t number) {
  for (; number >= 0x80; number >>= 7) *out++ = static_cast<char>(0x80 | (number & 0x7F));
  *out++ = static_cast<char>(number);
  return out;
}

const char* GetNumber(const char* in, std::size_t& number) {
  number = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    number |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return in;
  }
}

struct Record {
  bool is_long;
  std::size_t value;  // the packed name's length, or the long name's index
  const char* bytes;  // the packed name
  const char* end;
};

Record ReadRecord(const char* in) {
  std::size_t number = 0;
  const char* after = GetNumber(in, number);
  const bool is_long = (number & 1) != 0;
  const std::size_t value = number >> 1;
  return {is_long, value, after, is_long ? after : after + value};
}

}  // namespace

char* FetchList::RoomFor(std::size_t record_size) {
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < record_size) {
    const std::size_t next =
        blocks_.empty() ? kFirstBlockSize : std::min(kBlockSize, blocks_.back().size * 2);
    Block block;
    block.size = std::max(next, record_size);
    block.bytes.reset(new char[block.size]);
    blocks_.push_back(std::move(block));
  }
  return blocks_.back().bytes.get() + blocks_.back().used;
}

void FetchList::Append(std::string name) {
  std::size_t number;
  std::size_t record_size;
  const bool is_long = name.size() > kPackedNameLimit;
  if (is_long) {
    long_names_.reserve(long_names_.size() + 1);  // a throw here leaves the list as it was
    number = long_names_.size() * 2 + 1;
    record_size = NumberBytes(number);
  } else {
    number = name.size() * 2;
    record_size = NumberBytes(number) + name.size();
  }
  char* out = PutNumber(RoomFor(record_size), number);
  if (is_long) {
    long_names_.push_back(std::move(name));
  } else if (!name.empty()) {
    std::memcpy(out, name.data(), name.size());
  }
  blocks_.back().used += record_size;
  ++count_;
}

void FetchList::Clear() {
  blocks_ = std::vector<Block>();
  long_names_ = std::vector<std::string>();
  count_ = 0;
}

const std::string& FetchList::Iterator::operator*() const {
  const Record record = ReadRecord(list_->blocks_[block_].bytes.get() + offset_);
  if (record.is_long) return list_->long_names_[record.value];
  small_name_.assign(record.bytes, record.value);
  return small_name_;
}

FetchList::Iterator& FetchList::Iterator::operator++() {
  const Block& block = list_->blocks_[block_];
  offset_ =
      static_cast<std::size_t>(ReadRecord(block.bytes.get() + offset_).end - block.bytes.get());
  if (offset_ == block.used) {
    ++block_;
    offset_ = 0;
  }
  return *this;
}

}  // namespace updater
