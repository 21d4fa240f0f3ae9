// The rules of the Windows profile call that the POSIX profile parser follows, one table for each,
// as comparing with GetPrivateProfileStringA under Wine found them (the differential test keeps
// checking them on generated files).
#include "profile/profile_file.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace updater::profile {
namespace {

using namespace std::string_literals;

// One row of a table: a whole profile file, one read of it and the text that must come back. The
// tables fill it by position, so the field order matters: file and expected text come first, and a
// row that gives a section must also give a key and a size.
struct Read {
  std::string file;
  std::string expected;
  std::string key = "Language";
  std::size_t size = 64;
  std::string section = "Game Options";
  // Differs from every value written in the files, so that "DEF" in a row means the key was not
  // found, while "" means it was found empty.
  std::string fallback = "DEF";
};

// Parses each row's file afresh, so no row depends on another. The trace names the row, and a
// mismatch does not stop the rows after it.
void ExpectReads(std::span<const Read> reads) {
  for (const Read& read : reads) {
    SCOPED_TRACE("file \"" + read.file + "\", [" + read.section + "] " + read.key + " into " +
                 std::to_string(read.size));
    EXPECT_EQ(ProfileFile(read.file).GetString(read.section, read.key, read.fallback, read.size),
              read.expected);
  }
}

// The fourth row's section is named "Game Options] x ", so asking for "Game Options" misses it.
// Text after the last bracket is dropped, even when it looks like a key: "[Lang]uage=x" holds no
// key "uage".
TEST(ProfileFile, SectionNameEndsAtTheLastBracketOfItsLine) {
  const Read reads[] = {
      {"[Game Options]]\nLanguage=engl\n", "DEF"},
      {"[Game Options]]\nLanguage=engl\n", "engl", "Language", 64, "Game Options]"},
      {"[Game Options] junk\nLanguage=engl\n", "engl"},
      {"[Game Options] x ]\nLanguage=engl\n", "DEF"},
      {"[ \tGame Options\t ]\nLanguage=engl\n", "engl"},
      {"[Lang]uage=x\n", "DEF", "uage", 64, "Lang"},
  };
  ExpectReads(reads);
}

// Such a line neither opens a section nor closes the current one, so the keys below it still
// belong to the section above.
TEST(ProfileFile, BracketLineWithoutCloseIsAKeyLineInTheSectionBefore) {
  const Read reads[] = {
      {"[Game Options]\n[Other\nLanguage=engl\n", "engl"},
      {"[Game Options]\r\n[Game Options\r\nLanguage=engl\r\n", "engl"},
      {"[Game Options]\n[Language=x\n", "x", "[Language"},
  };
  ExpectReads(reads);
}

// The extra loss comes only when the text inside the quotes is exactly size - 1 long. "engl" into
// 5 gives "eng", into 6 it fits whole, and into 4 it is cut to the usual 3 characters. Likewise
// 255 characters into 256 give 254, but 256 characters give 255.
TEST(ProfileFile, QuotedValueThatFillsTheBufferLosesOneMoreCharacter) {
  const std::string host(255, 'h');
  const Read reads[] = {
      {"[Game Options]\nLanguage=\"engl\"\n", "eng", "Language", 5},
      {"[Game Options]\nLanguage='engl'\n", "eng", "Language", 5},
      {"[Game Options]\nLanguage=\"engl\"\n", "engl", "Language", 6},
      {"[Game Options]\nLanguage=\"engl\"\n", "eng", "Language", 4},
      {"[Game Options]\nLanguage=\"engl\"\n", "en", "Language", 3},
      {"[Game Options]\nLanguage=engl\n", "engl", "Language", 5},
      {"[Game Options]\nRemoteHost_0=\"" + host + "\"\n", host.substr(0, 254), "RemoteHost_0", 256},
      {"[Game Options]\nRemoteHost_0=\"" + host + "x\"\n", host, "RemoteHost_0", 256},
      {"[Game Options]\nLanguage=\"\"\n", "", "Language", 3},
      {"[Game Options]\nLanguage=\"e\"\n", "", "Language", 2},
  };
  ExpectReads(reads);
}

// One pair is removed, after the blanks around the value are trimmed. A lone quote is not a pair
// and stays. The default passes through the same step.
TEST(ProfileFile, OnlyQuotesOfOneKindAroundTheWholeValueGo) {
  const Read reads[] = {
      {"[Game Options]\nLanguage=\"engl'\n", "\"engl'"},
      {"[Game Options]\nLanguage= \"engl\" \n", "engl"},
      {"[Game Options]\nLanguage=\"\"engl\"\"\n", "\"engl\""},
      {"[Game Options]\nLanguage=\"a\" b\n", "\"a\" b"},
      {"[Game Options]\nLanguage=\"\n", "\""},
      {"", "dq", "Language", 64, "Game Options", "\"dq\""},
  };
  ExpectReads(reads);
}

TEST(ProfileFile, BlanksAreSpaceTabVtFfCrLfAndCtrlZ) {
  // Some literals are split after a hex escape because the "e" of "engl" is itself a hex digit and
  // would be read as part of the escape.
  const Read reads[] = {
      {"[Game Options]\nLanguage\t\t=\t\tengl\t\n", "engl"},
      {"[Game Options]\n\x0BLanguage\x0C=\x1A"
       "engl\x1A\x1A",
       "engl"},
      {"[Game Options]\nLanguage\xA0=engl\n", "DEF"},  // a no-break space is part of the name
      {"[Game Options]\nLanguage=\x1C"
       "engl\n",
       "\x1C"
       "engl"},
      {"[Game Options]\nLan guage=engl\n", "engl", "Lan guage"},
      {"[Game Options]\nLanguage=engl\n", "engl", " \tLanguage ", 64, "\tGame Options "},
  };
  ExpectReads(reads);
}

TEST(ProfileFile, SemicolonAndHashStartNoComment) {
  const Read reads[] = {
      {"[Game Options]\n;Language=engl\n", "DEF"},
      {"[Game Options]\n;Language=engl\n", "engl", ";Language"},
      {"[Game Options]\n#Language=russ\nLanguage=engl\n", "engl"},
      {"[Game Options]\nLanguage=a ; b # c\n", "a ; b # c"},
  };
  ExpectReads(reads);
}

// A bare name still counts as the first key of that name, so the read yields the default and never
// reaches the later "Language=engl". Only the first equals sign splits a line.
TEST(ProfileFile, LineWithoutEqualsIsAKeyWithoutValue) {
  const Read reads[] = {
      {"[Game Options]\nLanguage\nLanguage=engl\n", "DEF"},
      {"[Game Options]\nLanguage =\n", ""},
      {"[Game Options]\nLanguage==engl\n", "=engl"},
  };
  ExpectReads(reads);
}

// The search does not go on to a second section of the same name, even when the first one lacks
// the key.
TEST(ProfileFile, FirstSectionAndFirstKeyOfANameCountAndSectionsDoNotMerge) {
  const Read reads[] = {
      {"[Game Options]\nLanguage=engl\nlanguage=russ\n", "engl"},
      {"[Game Options]\n[game options]\nLanguage=engl\n", "DEF"},
      {"[Game Options]\nOther=1\n[GAME OPTIONS]\nLanguage=engl\n", "DEF"},
  };
  ExpectReads(reads);
}

// An empty section name reaches only the lines above the first header; a written "[]" does not
// answer to it, even when nothing stands above.
TEST(ProfileFile, KeysBeforeAnySectionBelongToTheNamelessOne) {
  const Read reads[] = {
      {"Language=engl\n[Game Options]\n", "DEF"},
      {"Language=engl\n[Game Options]\n", "engl", "Language", 64, ""},
      {"[]\nLanguage=engl\n", "DEF", "Language", 64, ""},
  };
  ExpectReads(reads);
}

// C0 and E0 are the capital and small form of one Cyrillic letter in Windows-1251, yet they do not
// match.
TEST(ProfileFile, OnlyAsciiLettersFoldTheirCase) {
  const Read reads[] = {
      {"[gAME oPTIONS]\nlANGUAGE=engl\n", "engl"},
      {"[\xC0\xE0]\nLanguage=engl\n", "engl", "Language", 64, "\xC0\xE0"},
      {"[\xC0\xE0]\nLanguage=engl\n", "DEF", "Language", 64, "\xE0\xE0"},
      {"[Game Options]\n\xC6=1\n", "DEF", "\xE6"},
      {"\xEF\xBB\xBF[Game Option\xC5\xBF]\nLanguage=1\n", "DEF"},  // long s is no s
  };
  ExpectReads(reads);
}

// The cut comes before the quotes are removed: "ab" followed by a zero still loses its pair, while
// a zero inside the quotes takes the closing one away and leaves the opening one in the value. The
// s suffix keeps the literals whole past their zero bytes.
TEST(ProfileFile, ZeroByteEndsANameOrAValue) {
  const Read reads[] = {
      {"[Game Options]\nLanguage=en\0gl\n"s, "en"},
      {"[Game Options]\nLan\0guage=engl\n"s, "engl", "Lan"},
      {"[Game Options]\nLan\0guage=engl\n"s, "DEF"},
      {"[Game\0 Options]\nLanguage=engl\n"s, "engl", "Language", 64, "Game"},
      {"[Game Options]\nLanguage=\"ab\"\0cd\n"s, "ab"},
      {"[Game Options]\nLanguage=\"ab\0cd\"\n"s, "\"ab"},
  };
  ExpectReads(reads);
}

TEST(ProfileFile, CrLfAndLoneCrEndLines) {
  const Read reads[] = {
      {"[Game Options]\rLanguage=engl\r", "engl"},
      {"[Game Options]\r\nLanguage=engl\r\n", "engl"},
      {"[Game Options]\n\rLanguage=engl", "engl"},
  };
  ExpectReads(reads);
}

// Zhe goes from D0 B6 in UTF-8 through U+0436 to E6. Malformed input becomes question marks and
// reading goes on: FF and the cut-short C3 give one each, x survives, and the unfinished E2 82
// gives one more. Without a mark, UTF-16 is taken as plain bytes and its section is not found.
TEST(ProfileFile, ByteOrderMarkMakesUtf8OrUtf16ReadBackInTheCodePage) {
  const Read reads[] = {
      {"\xEF\xBB\xBF[Game Options]\nLanguage=engl\n", "engl"},
      {"\xEF\xBB\xBF[Game Options]\nLanguage=\xD0\xB6\n", "\xE6"},        // Cyrillic zhe
      {"\xEF\xBB\xBF[Game Options]\nLanguage=\xC3\xA9ngl\n", "engl"},     // e acute looks like e
      {"\xEF\xBB\xBF[Game Options]\nLanguage=\xF0\x9F\x98\x80\n", "??"},  // two code units
      {"\xEF\xBB\xBF[Game Options]\nLanguage=\xFF\xC3x\xE2\x82\n", "??x?"},
      {"\xEF\xBB\xBF[Game Options]\nLanguage=\xED\xA0\x80x\n", "??x"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[Game Options]\nLanguage=x\n", "DEF"},  // a second mark is text
      {"\xFF\xFE[\0G\0a\0m\0e\0 \0O\0p\0t\0i\0o\0n\0s\0]\0\n\0L\0a\0n\0g\0u\0a\0g\0e\0=\0x\0\x16\x04"s,
       "x\xC6"},
      {"\xFE\xFF\0[\0G\0a\0m\0e\0 \0O\0p\0t\0i\0o\0n\0s\0]\0\n\0L\0a\0n\0g\0u\0a\0g\0e\0=\0x\x04\x16"s,
       "x\xC6"},
      {"[\0G\0a\0m\0e\0 \0O\0p\0t\0i\0o\0n\0s\0]\0\n\0L\0a\0n\0g\0u\0a\0g\0e\0=\0x\0"s, "DEF"},
  };
  ExpectReads(reads);
}

// Only spaces go, so a tab at the end protects the space before it. The quoted default "xy" into 3
// fills the buffer and drops to "x", as a value from the file would.
TEST(ProfileFile, DefaultLosesTrailingSpacesButItsFirstCharacter) {
  const Read reads[] = {
      {"", "  x", "Language", 64, "Game Options", "  x  "},
      {"", " ", "Language", 64, "Game Options", "   "},
      {"", " x \t", "Language", 64, "Game Options", " x \t "},
      {"", "x", "Language", 3, "Game Options", "\"xy\""},
      {"", "", "Language", 0, "Game Options", "russ"},
  };
  ExpectReads(reads);
}

// With no byte order mark nothing is converted, so even 98, which has no character in
// Windows-1251, survives.
TEST(ProfileFile, EightBitBytesComeBackAsTheyAre) {
  const Read reads[] = {
      {"[Game Options]\nLanguage=\x98\xE9\xFF\x80\n", "\x98\xE9\xFF\x80"},
      {"[Game Options]\n\xC0=engl\n", "engl", "\xC0"},
  };
  ExpectReads(reads);
}

}  // namespace
}  // namespace updater::profile
