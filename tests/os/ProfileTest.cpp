// One table of INI cases for the profile reader. On Windows (Wine) it runs
// against GetPrivateProfileStringW / GetPrivateProfileIntW, natively against
// our reader: both must give the same answers.
#include "os/Path.h"
#include "os/Profile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using TavrinBoard::os::ReadProfileInt;
using TavrinBoard::os::ReadProfileString;
using TavrinBoard::os::ToNarrow;
using TavrinBoard::os::ToWide;

namespace {

// Marks a case that reads a path where nothing exists.
const char kNoFile[] = "\x01no file";

struct StringCase {
  const char* what;
  std::string content;  // file bytes, or kNoFile
  std::wstring section;
  std::wstring key;
  std::wstring fallback;
  size_t size;
  std::wstring expected;
};

// The bytes of a literal that holds NUL characters.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

const char kUtf8Bom[] = "\xEF\xBB\xBF";

std::vector<StringCase> StringCases() {
  const std::string longValue(3000, 'x');
  return {
      // Missing things give the default.
      {"missing file", kNoFile, L"SysConfig", L"k", L"dflt", 128, L"dflt"},
      {"missing file keeps quotes, drops trailing spaces", kNoFile, L"SysConfig", L"k",
       L"  \"D\"  ", 128, L"  \"D\""},
      {"missing file cuts the default", kNoFile, L"SysConfig", L"k", L"abcdef", 4, L"abc"},
      {"empty file", "", L"SysConfig", L"k", L"D", 128, L"D"},
      {"missing section", "[Other]\nk=1\n", L"SysConfig", L"k", L"D", 128, L"D"},
      {"missing key", "[SysConfig]\nj=1\n", L"SysConfig", L"k", L"D", 128, L"D"},
      {"key without '='", "[SysConfig]\nk\n", L"SysConfig", L"k", L"D", 128, L"D"},
      {"key of another section", "[Other]\nk=1\n[SysConfig]\nj=2\n", L"SysConfig", L"k", L"D",
       128, L"D"},
      {"default quotes removed when the file exists", "[SysConfig]\n", L"SysConfig", L"k",
       L"\"DD\"", 128, L"DD"},
      {"default trailing spaces dropped", "[SysConfig]\n", L"SysConfig", L"k", L"  D D  ", 128,
       L"  D D"},
      {"default of spaces keeps one", "[SysConfig]\n", L"SysConfig", L"k", L"   ", 128, L" "},
      {"empty default", "[SysConfig]\n", L"SysConfig", L"k", L"", 128, L""},

      // Present values.
      {"plain value", "[SysConfig]\nk=v\n", L"SysConfig", L"k", L"D", 128, L"v"},
      {"empty value is not the default", "[SysConfig]\nk=\n", L"SysConfig", L"k", L"D", 128,
       L""},
      {"blanks around key and value", "[SysConfig]\n \t k \t=  v  v \t\n", L"SysConfig", L"k",
       L"D", 128, L"v  v"},
      {"value with '='", "[SysConfig]\nk=a=b\n", L"SysConfig", L"k", L"D", 128, L"a=b"},
      {"key with inner blank", "[SysConfig]\na b = 1\n", L"SysConfig", L"a b", L"D", 128, L"1"},
      {"empty key name", "[SysConfig]\n =x\n", L"SysConfig", L"", L"D", 128, L"x"},
      {"first of two keys", "[SysConfig]\nk=1\nk=2\n", L"SysConfig", L"k", L"D", 128, L"1"},
      {"only the first section of a name",
       "[SysConfig]\nk=1\n[SysConfig]\nj=4\n", L"SysConfig", L"j", L"D", 128, L"D"},
      {"top-level keys in the empty section", "k=top\n[SysConfig]\nk=in\n", L"", L"k", L"D", 128,
       L"top"},
      {"vertical tab and form feed are blanks", "[SysConfig]\nk=\v\fv\f\v\n", L"SysConfig",
       L"k", L"D", 128, L"v"},
      {"no-break space is not a blank",
       std::string(kUtf8Bom) + "[SysConfig]\nk=\xC2\xA0v\xC2\xA0\n\xC2\xA0j=1\n", L"SysConfig",
       L"k", L"D", 128, L"\u00a0v\u00a0"},
      {"no-break space is part of a key name",
       std::string(kUtf8Bom) + "[SysConfig]\n\xC2\xA0j=1\n", L"SysConfig", L"j", L"D", 128,
       L"D"},
      {"^Z is a blank", "[SysConfig]\nk = a  b \n\x1a", L"SysConfig", L"k", L"D", 128, L"a  b"},

      // Quotes.
      {"double quotes", "[SysConfig]\nk=\"abc\"\n", L"SysConfig", L"k", L"D", 128, L"abc"},
      {"single quotes keep inner blanks", "[SysConfig]\nk = ' v v ' \n", L"SysConfig", L"k",
       L"D", 128, L" v v "},
      {"mismatched quotes stay", "[SysConfig]\nk='abc\"\n", L"SysConfig", L"k", L"D", 128,
       L"'abc\""},
      {"lone quote stays", "[SysConfig]\nk=\"\n", L"SysConfig", L"k", L"D", 128, L"\""},
      {"two quotes give empty", "[SysConfig]\nk=\"\"\n", L"SysConfig", L"k", L"D", 128, L""},
      {"three quotes give one", "[SysConfig]\nk=\"\"\"\n", L"SysConfig", L"k", L"D", 128, L"\""},
      {"one pair only", "[SysConfig]\nk='ab'c'\n", L"SysConfig", L"k", L"D", 128, L"ab'c"},
      {"quotes inside stay", "[SysConfig]\nk=a\"b\"\n", L"SysConfig", L"k", L"D", 128,
       L"a\"b\""},
      {"quotes then blanks", "[SysConfig]\nk=\"abc\"  \n", L"SysConfig", L"k", L"D", 128,
       L"abc"},
      {"quoted key name is literal", "[SysConfig]\n\"q\"=2\n", L"SysConfig", L"q", L"D", 128,
       L"D"},

      // Letter case and section headers.
      {"case of section and key", "  [sysconfig]\nK=1\n", L"SysConfig", L"k", L"D", 128, L"1"},
      {"blanks around requested names", "[SysConfig]\nk=1\n", L" SYSCONFIG ", L" K ", L"D", 128,
       L"1"},
      {"blanks inside the brackets", "[ SysConfig ]\nk=1\n", L"SysConfig", L"k", L"D", 128,
       L"1"},
      {"text after the header", "[SysConfig] ; note\nk=1\n", L"SysConfig", L"k", L"D", 128,
       L"1"},
      {"header ends at the last ']'", "[A]]\nn=6\n", L"A]", L"n", L"D", 128, L"6"},
      {"header without ']' is an ordinary line", "[Other\nm=5\n", L"", L"m", L"D", 128, L"5"},
      {"only ASCII letters fold",
       std::string(kUtf8Bom) + "[S\xC3\xA9]\n\xC3\xA9=1\n", L"S\u00e9", L"\u00c9", L"D", 128,
       L"D"},

      // Comments are keys of their own.
      {"';' line does not set the key", "[SysConfig]\n;k=1\n", L"SysConfig", L"k", L"D", 128,
       L"D"},
      {"';' line is a key named with ';'", "[SysConfig]\n;k=1\n", L"SysConfig", L";k", L"D", 128,
       L"1"},
      {"'#' line does not set the key", "[SysConfig]\n#k=2\n", L"SysConfig", L"k", L"D", 128,
       L"D"},
      {"';' after a value is part of it", "[SysConfig]\nk=3 ;x\n", L"SysConfig", L"k", L"D", 128,
       L"3 ;x"},
      {"'#' after a value is part of it", "[SysConfig]\nk=4 #y\n", L"SysConfig", L"k", L"D", 128,
       L"4 #y"},
      {"commented header does not open a section", "[Other]\n;[SysConfig]\nk=1\n", L"SysConfig",
       L"k", L"D", 128, L"D"},

      // Line ends and encodings.
      {"CRLF", "[SysConfig]\r\nk=1\r\nj=2\r\n", L"SysConfig", L"j", L"D", 128, L"2"},
      {"CR alone ends a line", "[SysConfig]\rk=1\rj=2\r", L"SysConfig", L"j", L"D", 128, L"2"},
      {"CR inside a CRLF file", "[SysConfig]\r\nx=1\ry=2\r\n", L"SysConfig", L"x", L"D", 128,
       L"1"},
      {"no final line end", "[SysConfig]\nk=last", L"SysConfig", L"k", L"D", 128, L"last"},
      {"UTF-8 with BOM", std::string(kUtf8Bom) + "[SysConfig]\nk=\xC3\xA9t\xC3\xA9\n",
       L"SysConfig", L"k", L"D", 128, L"\u00e9t\u00e9"},
      {"UTF-16LE with BOM", BYTES("\xFF\xFE[\0S\0]\0\n\0k\0=\0\xE9\0v\0\n\0"), L"S", L"k", L"D",
       128, L"\u00e9v"},
      {"UTF-16BE with BOM", BYTES("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v\0\xE9\0\n"), L"S", L"k", L"D",
       128, L"v\u00e9"},
      {"value ends at NUL", BYTES("[S]\nk=a\0b\nj=2\n"), L"S", L"k", L"D", 128, L"a"},
      {"line after a NUL", BYTES("[S]\nk=a\0b\nj=2\n"), L"S", L"j", L"D", 128, L"2"},

      // Buffer sizes.
      {"long value cut to size - 1", "[S]\nk=" + longValue + "\n", L"S", L"k", L"D", 1024,
       std::wstring(1023, L'x')},
      {"long value whole in a big buffer", "[S]\nk=" + longValue + "\n", L"S", L"k", L"D", 4096,
       std::wstring(3000, L'x')},
      {"value that just fits", "[S]\nk=abc\n", L"S", L"k", L"D", 4, L"abc"},
      {"value one too long", "[S]\nk=abc\n", L"S", L"k", L"D", 3, L"ab"},
      {"buffer of one", "[S]\nk=abc\n", L"S", L"k", L"D", 1, L""},
      {"buffer of none", "[S]\nk=abc\n", L"S", L"k", L"D", 0, L""},
      {"two quotes, buffer of one", "[S]\nk=\"\"\n", L"S", L"k", L"D", 1, L""},
      {"quoted value cut (3)", "[S]\nk=\"abcd\"\n", L"S", L"k", L"D", 3, L"ab"},
      {"quoted value cut (4)", "[S]\nk=\"abcd\"\n", L"S", L"k", L"D", 4, L"abc"},
      // The Windows function loses one character at exactly this size.
      {"quoted value cut (5)", "[S]\nk=\"abcd\"\n", L"S", L"k", L"D", 5, L"abc"},
      {"quoted value whole (6)", "[S]\nk=\"abcd\"\n", L"S", L"k", L"D", 6, L"abcd"},
      {"quoted default cut", "[S]\n", L"S", L"k", L"'abc'", 3, L"ab"},
  };
}

class ProfileTable : public ::testing::Test {
 protected:
  // Each case gets a file of its own, so no cached copy of another case's
  // file can answer.
  std::wstring Place(const std::string& content) {
    if (content == kNoFile) return ToWide(dir_.File("absent" + std::to_string(n_++) + ".ini"));
    const std::string name = "case" + std::to_string(n_++) + ".ini";
    EXPECT_TRUE(dir_.Write(name, content));
    return ToWide(dir_.File(name));
  }
  dorrit_test::TempDir dir_;
  int n_ = 0;
};

TEST_F(ProfileTable, Strings) {
  for (const auto& c : StringCases()) {
    const std::wstring path = Place(c.content);
    EXPECT_EQ(ReadProfileString(c.section, c.key, c.fallback, c.size, path), c.expected)
        << c.what;
  }
}

TEST_F(ProfileTable, DirectoryCountsAsMissingFile) {
  EXPECT_EQ(ReadProfileString(L"S", L"k", L"'dflt'", 128, ToWide(dir_.Path())), L"'dflt'");
}

TEST_F(ProfileTable, Integers) {
  struct Case {
    const char* value;  // the text after "k=", or nullptr for no key
    int expected;       // with default 77
  };
  const Case cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"12abc", 12},
      {"abc", 0},
      {"", 77},  // empty value: the default
      {" 9 ", 9},
      {"\"33\"", 33},
      {"' 8'", 8},
      {"-", 0},
      {"--3", 0},
      {"007", 7},
      {"0x10", 16},
      {"-0x10", -16},
      {"0X10", 0},
      {"0b11", 3},
      {"0b12", 1},
      {"0o17", 15},
      {"0xg", 0},
      {"99999999999", 1215752191},  // wraps modulo 2^32
      {"4294967295", -1},
      {"000000000000000000000000000042", 4},  // read through a 30-character buffer
      {nullptr, 77},
  };
  for (const auto& c : cases) {
    const std::string content =
        c.value ? std::string("[SysConfig]\nk=") + c.value + "\n" : std::string("[SysConfig]\n");
    EXPECT_EQ(ReadProfileInt(L"SysConfig", L"k", 77, Place(content)), c.expected)
        << (c.value ? c.value : "(no key)");
  }
  EXPECT_EQ(ReadProfileInt(L"SysConfig", L"k", 77, Place(kNoFile)), 77) << "missing file";
  EXPECT_EQ(ReadProfileInt(L"SysConfig", L"k", -3, Place("[SysConfig]\nk\n")), -3)
      << "key without '='";
}

// A file rewritten between two reads answers the new value at once. The
// modification time is moved on as a later edit would move it (Windows may
// keep a parsed copy until the time changes).
TEST_F(ProfileTable, EditedFileTakesEffect) {
  ASSERT_TRUE(dir_.Write("edit.ini", "[SysConfig]\nk=before\n"));
  const std::wstring path = ToWide(dir_.File("edit.ini"));
  EXPECT_EQ(ReadProfileString(L"SysConfig", L"k", L"D", 128, path), L"before");
  const auto stamp = std::filesystem::last_write_time(dir_.File("edit.ini"));
  ASSERT_TRUE(dir_.Write("edit.ini", "[SysConfig]\nk=after\nn=5\n"));
  std::filesystem::last_write_time(dir_.File("edit.ini"), stamp + std::chrono::seconds(2));
  EXPECT_EQ(ReadProfileString(L"SysConfig", L"k", L"D", 128, path), L"after");
  EXPECT_EQ(ReadProfileInt(L"SysConfig", L"n", 0, path), 5);
  ASSERT_TRUE(dir_.Write("edit.ini", "[Other]\n"));
  std::filesystem::last_write_time(dir_.File("edit.ini"), stamp + std::chrono::seconds(4));
  EXPECT_EQ(ReadProfileString(L"SysConfig", L"k", L"D", 128, path), L"D");
  std::filesystem::remove(dir_.File("edit.ini"));
  EXPECT_EQ(ReadProfileString(L"SysConfig", L"k", L"gone", 128, path), L"gone");
}

}  // namespace
