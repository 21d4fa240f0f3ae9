// What update-server's commands share: their arguments, taken one by one, and the error that
// sends a mistyped command line back to the usage text.
#pragma once

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater::server {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command's arguments, taken one by one.
class Arguments {
 public:
  // What follows the command (argv[1]), if anything does.
  Arguments(int argc, char** argv) : items_(argv + std::min(argc, 2), argv + argc) {}
  bool Done() const { return next_ >= items_.size(); }
  std::string Take() { return items_[next_++]; }
  // The flag's value; an option in its place (`--channel --dry-run`) is refused, as the flag
  // was given none.
  std::string ValueOf(const std::string& flag) {
    if (Done()) throw UsageError(flag + " needs a value");
    std::string value = Take();
    if (value.starts_with("--")) throw UsageError(flag + " needs a value, not the option " + value);
    return value;
  }
  unsigned long long NumberOf(const std::string& flag, unsigned long long most) {
    const std::string text = ValueOf(flag);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > most) {
      throw UsageError(flag + " takes a number up to " + std::to_string(most) + ", not " + text);
    }
    return value;
  }

 private:
  std::vector<std::string> items_;
  std::size_t next_ = 0;
};

}  // namespace updater::server
