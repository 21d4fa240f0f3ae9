// The names to fetch, exactly as the server listed them, in list order.
//
// A list may hold millions of names, so small names are kept packed: one after another in large
// blocks, each behind its length, rather than as a string object and an allocation each; a list of
// a million small files then costs little more than the bytes of its names. A long name is kept
// as the string it came in, without a copy.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace updater {

class FetchList {
 public:
  // Adds a name at the end. Throws std::bad_alloc; the list is then as it was.
  void Append(std::string name);
  bool Empty() const { return count_ == 0; }
  std::size_t Size() const { return count_; }
  // Drops every name and frees their memory.
  void Clear();

  // Goes through the names in list order. A name handed out stays valid until the iterator
  // moves on.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const std::string& operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator& other) const {
      return block_ == other.block_ && offset_ == other.offset_;
    }

   private:
    friend class FetchList;
    Iterator(const FetchList* list, std::size_t block) : list_(list), block_(block) {}
    const FetchList* list_;
    std::size_t block_;
    std::size_t offset_ = 0;
    mutable std::string small_name_;  // the current name when it is a packed one
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, blocks_.size()}; }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  char* RoomFor(std::size_t record_size);

  std::vector<Block> blocks_;
  std::vector<std::string> long_names_;
  std::size_t count_ = 0;
};

}  // namespace updater
