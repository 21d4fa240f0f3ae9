// The project's version as text, kept whole in the program's data (defined in a file of its own, so
// that no caller's code takes it apart into immediate values): a program's file shows the version
// it prints, for a search of the file and for the tests that make a program of another version.
#pragma once

namespace updater {

extern const char kVersionText[];

}  // namespace updater
