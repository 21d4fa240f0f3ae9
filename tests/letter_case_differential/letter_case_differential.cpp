// Compares the project's letter-case table with Wine's: reads the oracle's answers (every unit
// that Wine upper-cases, "UNIT UPPER" in hexadecimal) and checks all 65,536 units.
//   letter_case_differential ANSWERS
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "codecs/letter_case.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: letter_case_differential ANSWERS\n";
    return 2;
  }
  std::vector<unsigned> wine(0x10000);
  for (unsigned unit = 0; unit < wine.size(); ++unit) wine[unit] = unit;
  std::ifstream answers(argv[1]);
  unsigned unit = 0;
  unsigned upper = 0;
  int listed = 0;
  while (answers >> std::hex >> unit >> upper) {
    if (unit >= wine.size()) return 2;
    wine[unit] = upper;
    ++listed;
  }
  if (listed < 1000) {
    std::cerr << "the oracle listed only " << listed << " units\n";
    return 1;
  }
  int differing = 0;
  for (unit = 0; unit < wine.size(); ++unit) {
    const unsigned ours = updater::codecs::UpperCaseAsWindows(static_cast<char16_t>(unit));
    if (ours != wine[unit] && ++differing <= 20) {
      std::fprintf(stderr, "U+%04X: Wine U+%04X, ours U+%04X\n", unit, wine[unit], ours);
    }
  }
  std::cout << listed << " units upper-cased by Wine; " << differing << " differ\n";
  return differing == 0 ? 0 : 1;
}
