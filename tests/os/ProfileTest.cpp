// One table of INI cases for the profile reader. On Windows (Wine) it runs
// against GetPrivateProfileStringW / GetPrivateProfileIntW, natively against
// our reader: both must give the same answers.
#include "os/Profile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using TavrinBoard::os::ReadProfileInt;
using TavrinBoard::os::ReadProfileString;

namespace {

// Marks a case that reads a path where nothing exists.
const char kNoFile[] = "\x01no file";

// One row of the table. Place turns content into a file, the next four fields go to
// ReadProfileString in this order, and expected is its complete answer. The field what plays no
// part in the read: it is printed on a failure to tell the rows apart.
struct StringCase {
  const char* what;
  std::string content;  // file bytes, or kNoFile
  std::string section;
  std::string key;
  std::string fallback;
  // Buffer size in UTF-16 units with the terminator counted, so at most size - 1 units come back:
  // "abc" is whole at 4 and becomes "ab" at 3. Seventy pairs read with 128 leave room for 127
  // units, which is 63 pairs and a half; the half is dropped and 63 pairs are expected. Sizes 1
  // and 0 both give an empty string.
  size_t size;
  std::string expected;
};

// The bytes of a literal that holds NUL characters.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// Put in front of a file that holds letters other than ASCII. Without the mark Windows reads the
// bytes in its ANSI code page, and one expected value could not serve both targets.
const char kUtf8Bom[] = "\xEF\xBB\xBF";

// n copies of text.
std::string Times(int n, const std::string& text) {
  // Repeats a whole byte sequence, which the fill constructor of std::string cannot do for a
  // letter of two or four bytes. A count of zero or less gives an empty string.
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

const char kGrin[] = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
const char kEacute[] = "\xC3\xA9";         // U+00E9: one unit

// Rows do not depend on their order, since Place gives each a file of its own. Where a literal is
// split, as in "\xE2\x82\xAC" "5", the split is needed: a hex escape takes in every hex digit that
// follows, so the 5 would become part of the last byte.
std::vector<StringCase> StringCases() {
  // Longer than the 1024 buffer and shorter than the 4096 one, so the same value is cut to 1023
  // characters in one row and comes back whole in another.
  const std::string longValue(3000, 'x');
  // A std::string rather than the array, so that bom + "[S]..." joins text; two character arrays
  // cannot be added.
  const std::string bom(kUtf8Bom);
  const std::string grin(kGrin);
  return {
      // Missing things give the default.
      {"missing file", kNoFile, "SysConfig", "k", "dflt", 128, "dflt"},
      {"missing file keeps quotes, drops trailing spaces", kNoFile, "SysConfig", "k",
       "  \"D\"  ", 128, "  \"D\""},
      {"missing file cuts the default", kNoFile, "SysConfig", "k", "abcdef", 4, "abc"},
      {"empty file", "", "SysConfig", "k", "D", 128, "D"},
      {"missing section", "[Other]\nk=1\n", "SysConfig", "k", "D", 128, "D"},
      {"missing key", "[SysConfig]\nj=1\n", "SysConfig", "k", "D", 128, "D"},
      {"key without '='", "[SysConfig]\nk\n", "SysConfig", "k", "D", 128, "D"},
      {"key without '=' hides a later value", "[SysConfig]\nk\nk=5\n", "SysConfig", "k", "D",
       128, "D"},
      {"a value before a key without '='", "[SysConfig]\nk=5\nk\n", "SysConfig", "k", "D", 128,
       "5"},
      {"key of another section", "[Other]\nk=1\n[SysConfig]\nj=2\n", "SysConfig", "k", "D",
       128, "D"},
      {"default quotes removed when the file exists", "[SysConfig]\n", "SysConfig", "k",
       "\"DD\"", 128, "DD"},
      {"default trailing spaces dropped", "[SysConfig]\n", "SysConfig", "k", "  D D  ", 128,
       "  D D"},
      {"default of spaces keeps one", "[SysConfig]\n", "SysConfig", "k", "   ", 128, " "},
      {"empty default", "[SysConfig]\n", "SysConfig", "k", "", 128, ""},

      // Present values.
      {"plain value", "[SysConfig]\nk=v\n", "SysConfig", "k", "D", 128, "v"},
      {"empty value is not the default", "[SysConfig]\nk=\n", "SysConfig", "k", "D", 128,
       ""},
      {"blanks around key and value", "[SysConfig]\n \t k \t=  v  v \t\n", "SysConfig", "k",
       "D", 128, "v  v"},
      {"value with '='", "[SysConfig]\nk=a=b\n", "SysConfig", "k", "D", 128, "a=b"},
      {"key with inner blank", "[SysConfig]\na b = 1\n", "SysConfig", "a b", "D", 128, "1"},
      {"empty key name", "[SysConfig]\n =x\n", "SysConfig", "", "D", 128, "x"},
      {"first of two keys", "[SysConfig]\nk=1\nk=2\n", "SysConfig", "k", "D", 128, "1"},
      {"only the first section of a name",
       "[SysConfig]\nk=1\n[SysConfig]\nj=4\n", "SysConfig", "j", "D", 128, "D"},
      {"top-level keys in the empty section", "k=top\n[SysConfig]\nk=in\n", "", "k", "D", 128,
       "top"},
      {"vertical tab and form feed are blanks", "[SysConfig]\nk=\v\fv\f\v\n", "SysConfig",
       "k", "D", 128, "v"},
      {"no-break space is not a blank",
       std::string(kUtf8Bom) + "[SysConfig]\nk=\xC2\xA0v\xC2\xA0\n\xC2\xA0j=1\n", "SysConfig",
       "k", "D", 128, "\xC2\xA0" "v\xC2\xA0"},
      {"no-break space is part of a key name",
       std::string(kUtf8Bom) + "[SysConfig]\n\xC2\xA0j=1\n", "SysConfig", "j", "D", 128,
       "D"},
      {"^Z is a blank", "[SysConfig]\nk = a  b \n\x1a", "SysConfig", "k", "D", 128, "a  b"},

      // Quotes.
      {"double quotes", "[SysConfig]\nk=\"abc\"\n", "SysConfig", "k", "D", 128, "abc"},
      {"single quotes keep inner blanks", "[SysConfig]\nk = ' v v ' \n", "SysConfig", "k",
       "D", 128, " v v "},
      {"mismatched quotes stay", "[SysConfig]\nk='abc\"\n", "SysConfig", "k", "D", 128,
       "'abc\""},
      {"lone quote stays", "[SysConfig]\nk=\"\n", "SysConfig", "k", "D", 128, "\""},
      {"two quotes give empty", "[SysConfig]\nk=\"\"\n", "SysConfig", "k", "D", 128, ""},
      {"three quotes give one", "[SysConfig]\nk=\"\"\"\n", "SysConfig", "k", "D", 128, "\""},
      {"one pair only", "[SysConfig]\nk='ab'c'\n", "SysConfig", "k", "D", 128, "ab'c"},
      {"quotes inside stay", "[SysConfig]\nk=a\"b\"\n", "SysConfig", "k", "D", 128,
       "a\"b\""},
      {"quotes then blanks", "[SysConfig]\nk=\"abc\"  \n", "SysConfig", "k", "D", 128,
       "abc"},
      {"quoted key name is literal", "[SysConfig]\n\"q\"=2\n", "SysConfig", "q", "D", 128,
       "D"},

      // Letter case and section headers.
      {"case of section and key", "  [sysconfig]\nK=1\n", "SysConfig", "k", "D", 128, "1"},
      {"blanks around requested names", "[SysConfig]\nk=1\n", " SYSCONFIG ", " K ", "D", 128,
       "1"},
      {"blanks inside the brackets", "[ SysConfig ]\nk=1\n", "SysConfig", "k", "D", 128,
       "1"},
      {"text after the header", "[SysConfig] ; note\nk=1\n", "SysConfig", "k", "D", 128,
       "1"},
      {"header ends at the last ']'", "[A]]\nn=6\n", "A]", "n", "D", 128, "6"},
      {"header without ']' is an ordinary line", "[Other\nm=5\n", "", "m", "D", 128, "5"},
      {"only ASCII letters fold",
       std::string(kUtf8Bom) + "[S\xC3\xA9]\n\xC3\xA9=1\n", "S\xC3\xA9", "\xC3\x89", "D", 128,
       "D"},

      // Comments are keys of their own.
      {"';' line does not set the key", "[SysConfig]\n;k=1\n", "SysConfig", "k", "D", 128,
       "D"},
      {"';' line is a key named with ';'", "[SysConfig]\n;k=1\n", "SysConfig", ";k", "D", 128,
       "1"},
      {"'#' line does not set the key", "[SysConfig]\n#k=2\n", "SysConfig", "k", "D", 128,
       "D"},
      {"';' after a value is part of it", "[SysConfig]\nk=3 ;x\n", "SysConfig", "k", "D", 128,
       "3 ;x"},
      {"'#' after a value is part of it", "[SysConfig]\nk=4 #y\n", "SysConfig", "k", "D", 128,
       "4 #y"},
      {"commented header does not open a section", "[Other]\n;[SysConfig]\nk=1\n", "SysConfig",
       "k", "D", 128, "D"},

      // Line ends and encodings.
      {"CRLF", "[SysConfig]\r\nk=1\r\nj=2\r\n", "SysConfig", "j", "D", 128, "2"},
      {"CR alone ends a line", "[SysConfig]\rk=1\rj=2\r", "SysConfig", "j", "D", 128, "2"},
      {"CR inside a CRLF file", "[SysConfig]\r\nx=1\ry=2\r\n", "SysConfig", "x", "D", 128,
       "1"},
      {"no final line end", "[SysConfig]\nk=last", "SysConfig", "k", "D", 128, "last"},
      {"UTF-8 with BOM", std::string(kUtf8Bom) + "[SysConfig]\nk=\xC3\xA9t\xC3\xA9\n",
       "SysConfig", "k", "D", 128, "\xC3\xA9" "t\xC3\xA9"},
      {"UTF-16LE with BOM", BYTES("\xFF\xFE[\0S\0]\0\n\0k\0=\0\xE9\0v\0\n\0"), "S", "k", "D",
       128, "\xC3\xA9" "v"},
      {"UTF-16BE with BOM", BYTES("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v\0\xE9\0\n"), "S", "k", "D",
       128, "v\xC3\xA9"},
      {"value ends at NU", BYTES("[S]\nk=a\0b\nj=2\n"), "S", "k", "D", 128, "a"},
      {"line after a NU", BYTES("[S]\nk=a\0b\nj=2\n"), "S", "j", "D", 128, "2"},

      // Text other than ASCII comes back as UTF-8 on every target.
      {"accented letter", bom + "[S]\nk=caf\xC3\xA9\n", "S", "k", "D", 128, "caf\xC3\xA9"},
      {"euro sign and a digit", bom + "[S]\nk=\xE2\x82\xAC" "5\n", "S", "k", "D", 128,
       "\xE2\x82\xAC" "5"},
      {"letters outside any ANSI code page",
       bom + "[S]\nk=\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4 " + grin + "\n", "S", "k", "D", 128,
       "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4 " + grin},
      {"UTF-16 with a pair", BYTES("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x3D\xD8\x00\xDE!\0\n\0"), "S",
       "k", "D", 128, grin + "!"},
      {"UTF-16 lone surrogate", BYTES("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x3D\xD8!\0\n\0"), "S", "k",
       "D", 128, "\xEF\xBF\xBD!"},
      {"ill-formed UTF-8 after a BOM", bom + "[S]\nk=a\xFF" "b\n", "S", "k", "D", 128,
       "a\xEF\xBF\xBD" "b"},
      {"names other than ASCII", bom + "[Salle \xC3\xA9]\n\xE4\xBC\x9A=1\n", "Salle \xC3\xA9",
       "\xE4\xBC\x9A", "D", 128, "1"},
      {"default other than ASCII", bom + "[S]\n", "S", "k", "\xE2\x82\xAC" "5", 128,
       "\xE2\x82\xAC" "5"},
      {"default other than ASCII, no file", kNoFile, "S", "k", "caf\xC3\xA9", 128, "caf\xC3\xA9"},

      // Lengths count UTF-16 units; half a pair is never answered.
      {"one unit a letter", bom + "[S]\nk=" + Times(130, kEacute) + "\n", "S", "k", "D", 127,
       Times(126, kEacute)},
      {"two units a pair", bom + "[S]\nlanguage=" + Times(70, grin) + "\n", "S", "language", "D",
       127, Times(63, grin)},
      {"a pair the buffer would split", bom + "[S]\nk=" + Times(70, grin) + "\n", "S", "k", "D",
       128, Times(63, grin)},
      {"long prefix of pairs", bom + "[S]\nk=" + Times(600, grin) + "\n", "S", "k", "D", 1024,
       Times(511, grin)},
      {"pairs that fit", bom + "[S]\nk=" + Times(3, grin) + "\n", "S", "k", "D", 7,
       Times(3, grin)},
      {"quoted pair, whole", bom + "[S]\nk=\"ab" + grin + "\"\n", "S", "k", "D", 6, "ab" + grin},
      {"quoted pair, the unit dropped at the edge", bom + "[S]\nk=\"ab" + grin + "\"\n", "S", "k",
       "D", 5, "ab"},
      {"quoted pair, split", bom + "[S]\nk=\"ab" + grin + "\"\n", "S", "k", "D", 4, "ab"},
      {"quoted letter at the edge", bom + "[S]\nk=\"a" + Times(2, kEacute) + "\"\n", "S", "k", "D",
       4, std::string("a") + kEacute},
      {"default of pairs cut, file present", bom + "[S]\n", "S", "k", "x" + grin + grin, 5,
       "x" + grin},
      {"default of pairs split, no file", kNoFile, "S", "k", "x" + grin + grin, 5, "x" + grin},
      {"default of pairs whole, no file", kNoFile, "S", "k", "x" + grin, 4, "x" + grin},

      // Buffer sizes.
      {"long value cut to size - 1", "[S]\nk=" + longValue + "\n", "S", "k", "D", 1024,
       std::string(1023, 'x')},
      {"long value whole in a big buffer", "[S]\nk=" + longValue + "\n", "S", "k", "D", 4096,
       std::string(3000, 'x')},
      {"value that just fits", "[S]\nk=abc\n", "S", "k", "D", 4, "abc"},
      {"value one too long", "[S]\nk=abc\n", "S", "k", "D", 3, "ab"},
      {"buffer of one", "[S]\nk=abc\n", "S", "k", "D", 1, ""},
      {"buffer of none", "[S]\nk=abc\n", "S", "k", "D", 0, ""},
      {"two quotes, buffer of one", "[S]\nk=\"\"\n", "S", "k", "D", 1, ""},
      {"quoted value cut (3)", "[S]\nk=\"abcd\"\n", "S", "k", "D", 3, "ab"},
      {"quoted value cut (4)", "[S]\nk=\"abcd\"\n", "S", "k", "D", 4, "abc"},
      // The Windows function loses one character at exactly this size.
      {"quoted value cut (5)", "[S]\nk=\"abcd\"\n", "S", "k", "D", 5, "abc"},
      {"quoted value whole (6)", "[S]\nk=\"abcd\"\n", "S", "k", "D", 6, "abcd"},
      {"quoted default cut", "[S]\n", "S", "k", "'abc'", 3, "ab"},
  };
}

// GoogleTest builds a new fixture object for each TEST_F, so the folder and the counter start
// afresh in every test. Within one test they are shared, and the counter keeps the file names
// apart.
class ProfileTable : public ::testing::Test {
 protected:
  // Each case gets a file of its own, so no cached copy of another case's
  // file can answer.
  std::string Place(const std::string& content) {
    // The marker is compared by its text and starts with a control byte that no other row begins
    // with. The path returned is not created, and it still uses up a number, so it cannot match a
    // file placed earlier in the test.
    if (content == kNoFile) return dir_.File("absent" + std::to_string(n_++) + ".ini");
    const std::string name = "case" + std::to_string(n_++) + ".ini";
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns a string. After a failed write the path is still
    // returned, and the read that follows is checked as usual.
    EXPECT_TRUE(dir_.Write(name, content));
    return dir_.File(name);
  }
  dorrit_test::TempDir dir_;
  // Counts both kinds of path together: a placed file, an absent one and another file give
  // case0.ini, absent1.ini and case2.ini.
  int n_ = 0;
};

TEST_F(ProfileTable, Strings) {
  // The vector is a temporary that lives until the loop ends, so the reference c stays valid in
  // the body.
  for (const auto& c : StringCases()) {
    const std::string path = Place(c.content);
    // A failing row does not stop the loop, so one run reports all the rows that differ.
    EXPECT_EQ(ReadProfileString(c.section, c.key, c.fallback, c.size, path), c.expected)
        << c.what;
  }
}

// The quotes are the evidence here. A default is returned with its quotes when the file is
// missing, but loses them when the file exists without the key, as two rows of the table show.
// Getting 'dflt' back with its quotes therefore proves that the folder was treated as missing.
TEST_F(ProfileTable, DirectoryCountsAsMissingFile) {
  EXPECT_EQ(ReadProfileString("S", "k", "'dflt'", 128, dir_.Path()), "'dflt'");
}

// Something to read that is not a regular file and that would keep a plain
// open or read waiting: a FIFO without a writer, or a named pipe whose server
// never writes. Release() lets a reader stuck on it go.
class Pipe {
 public:
  // Creates the pipe but does not put a writer on it. The result is kept in ok_, since a
  // constructor has no return value, and the test must check it before it reads.
  explicit Pipe(const std::string& directory) {
#ifdef _WIN32
    (void)directory;
    // Windows keeps named pipes in a namespace of their own, hence the unused directory. The
    // process id keeps two test programs running at the same time from meeting on one name.
    path_ = "\\\\.\\pipe\\dorrit-profile-" + std::to_string(::GetCurrentProcessId());
    // One instance in blocking byte mode. Nothing here writes to the server end, so a client that
    // opened the pipe and read from it would wait.
    handle_ = ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
    // CreateNamedPipe reports failure with INVALID_HANDLE_VALUE and not with null, so a plain null
    // test would miss it.
    ok_ = handle_ != INVALID_HANDLE_VALUE;
#else
    path_ = directory + "/fifo.ini";
    // mkfifo fails if the name is taken, so one directory can hold one Pipe at a time.
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
#endif
  }
  ~Pipe() { Release(); }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // May be called again and again, as the waiting loop and then the destructor do. On Windows the
  // second call finds no handle and does nothing; elsewhere each call opens and closes the writing
  // end once more, which can free a reader that arrived after the last call.
  void Release() {
#ifdef _WIN32
    // Closing the server end breaks the pipe, and a client's pending read then ends with an error
    // instead of waiting on.
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    // Marks the handle as closed, so that the destructor does not close it a second time after an
    // explicit Release().
    handle_ = INVALID_HANDLE_VALUE;
#else
    // A reader waiting in open() goes on once a writer comes; then it sees
    // the end of the data.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading. The
    // descriptor is then negative, there is nothing to close, and Release() itself cannot hang.
    if (fd >= 0) ::close(fd);
#endif
  }

 private:
  std::string path_;
  bool ok_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

TEST_F(ProfileTable, NotARegularFileReadsAsMissing) {
  Pipe pipe(dir_.Path());
  ASSERT_TRUE(pipe.ok()) << pipe.path();
  auto read = std::async(std::launch::async, [&pipe] {
    return ReadProfileString("S", "k", "'dflt' ", 128, pipe.path()) + "|" +
           std::to_string(ReadProfileInt("S", "k", 7, pipe.path()));
  });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited on " << pipe.path();
    // Each of the two reads may be waiting: let them go.
    do pipe.Release();
    while (read.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  }
  EXPECT_EQ(read.get(), "'dflt'|7");

#ifdef _WIN32
  const char* const device = "NUL";
#else
  const char* const device = "/dev/null";
#endif
  EXPECT_EQ(ReadProfileString("S", "k", "'dflt'", 128, device), "'dflt'");
  EXPECT_EQ(ReadProfileInt("S", "k", 7, device), 7);
}

#ifndef _WIN32
// A FIFO whose writer has written a settings text: the read answers as for a
// missing file and leaves every byte to the FIFO's own reader; a device that
// fills any buffer (/dev/zero) reads as missing too, and does not keep the
// reader reading.
TEST_F(ProfileTable, NoDataIsTakenFromAFifoOrADevice) {
  const std::string path = dir_.File("written.ini");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string text = "[S]\nk=fifo\n";
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));

  EXPECT_EQ(ReadProfileString("S", "k", "'dflt'", 128, path), "'dflt'");
  EXPECT_EQ(ReadProfileInt("S", "k", 7, path), 7);
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(std::string(got), text);
  ::close(writer);
  ::close(reader);

  auto read = std::async(std::launch::async, [] {
    return ReadProfileString("S", "k", "'dflt'", 128, "/dev/zero");
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the read went on reading /dev/zero";
  EXPECT_EQ(read.get(), "'dflt'");
}
#endif

// Files around the size of the first read: each read whole, the last key of
// each found.
TEST_F(ProfileTable, FilesLargerThanTheFirstRead) {
  for (size_t size : {8190u, 8191u, 8192u, 8193u, 20000u}) {
    std::string content = "[S]\n";
    const std::string last = "last=end\n";
    content += std::string(size - content.size() - last.size(), ';');
    content.replace(content.size() - 1, 1, "\n");
    content += last;
    ASSERT_EQ(content.size(), size);
    const std::string path = Place(content);
    EXPECT_EQ(ReadProfileString("S", "last", "D", 128, path), "end") << size;
  }
}

// A file without a byte order mark is UTF-8 here and in the system's ANSI code
// page on Windows, as the Windows function reads it; the answer is UTF-8
// either way.
TEST_F(ProfileTable, FileWithoutByteOrderMark) {
  // Five bytes: three ASCII letters and the two bytes of U+00E9.
  const char utf8[] = "caf\xC3\xA9";
  std::string expected = utf8;
#ifdef _WIN32
  // Each byte of the two-byte letter is a character of the code page.
  wchar_t wide[16];
  // The explicit length 5 leaves the terminator out of the conversion, so n counts just the
  // characters. In code page 1252, for example, the bytes C3 and A9 become two letters of their
  // own and n is 5.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, utf8, 5, wide, 16);
  char narrow[64];
  // No terminator is written for an explicit input length, which is why the result is assigned
  // with its count m. In the code page 1252 example that is 7 bytes: three for "caf" and two for
  // each of the other letters.
  const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide, n, narrow, 64, nullptr, nullptr);
  expected.assign(narrow, static_cast<size_t>(m));
  // Guards the assumption of one character a byte. It fails under a code page that reads C3 A9 as
  // one double-byte character.
  EXPECT_EQ(n, 5);
#endif
  EXPECT_EQ(ReadProfileString("S", "k", "D", 128, Place(std::string("[S]\nk=") + utf8 + "\n")),
            expected);
  // ASCII bytes mean the same in UTF-8 and in the ANSI code page, so this answer needs no separate
  // value for Windows.
  EXPECT_EQ(ReadProfileString("S", "k", "D", 128, Place("[S]\nk=plain ASCII\n")), "plain ASCII");
}

TEST_F(ProfileTable, Integers) {
  struct Case {
    const char* value;  // the text after "k=", or nullptr for no key
    int expected;       // with default 77
  };
  // Digits are read up to the first one that does not fit the base, so "0b12" gives 1 and "12abc"
  // gives 12. Text without a number gives 0; the default is for an absent key or an empty value.
  // Prefixes count in lower case, hence 0 for "0X10". 99999999999 less 23 times 2^32 is
  // 1215752191. The thirty-digit value loses its last digit, because 29 characters fit in the
  // buffer, and what is left reads as 4.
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
    // A null value must be tested before the text is joined, since appending a null pointer to a
    // string is undefined. That row gets a section without the key.
    const std::string content =
        c.value ? std::string("[SysConfig]\nk=") + c.value + "\n" : std::string("[SysConfig]\n");
    // 77 is not the value of any number in the table, so it shows that the default was used.
    EXPECT_EQ(ReadProfileInt("SysConfig", "k", 77, Place(content)), c.expected)
        << (c.value ? c.value : "(no key)");
  }
  EXPECT_EQ(ReadProfileInt("SysConfig", "k", 77, Place(kNoFile)), 77) << "missing file";
  // The default is handed back as a number and keeps its sign.
  EXPECT_EQ(ReadProfileInt("SysConfig", "k", -3, Place("[SysConfig]\nk\n")), -3)
      << "key without '='";
}

// A file rewritten between two reads answers the new value at once. The
// modification time is moved on as a later edit would move it (Windows may
// keep a parsed copy until the time changes).
TEST_F(ProfileTable, EditedFileTakesEffect) {
  ASSERT_TRUE(dir_.Write("edit.ini", "[SysConfig]\nk=before\n"));
  const std::string path = dir_.File("edit.ini");
  EXPECT_EQ(ReadProfileString("SysConfig", "k", "D", 128, path), "before");
  // Taken once after the first write. The later times are set from this stamp, 2 and 4 seconds on,
  // so the three versions have different times even if the whole test runs within one tick of the
  // file system clock.
  const auto stamp = std::filesystem::last_write_time(dir_.File("edit.ini"));
  ASSERT_TRUE(dir_.Write("edit.ini", "[SysConfig]\nk=after\nn=5\n"));
  std::filesystem::last_write_time(dir_.File("edit.ini"), stamp + std::chrono::seconds(2));
  EXPECT_EQ(ReadProfileString("SysConfig", "k", "D", 128, path), "after");
  // This key exists in the second version alone, so the integer reader is also shown to see the
  // new text.
  EXPECT_EQ(ReadProfileInt("SysConfig", "n", 0, path), 5);
  ASSERT_TRUE(dir_.Write("edit.ini", "[Other]\n"));
  std::filesystem::last_write_time(dir_.File("edit.ini"), stamp + std::chrono::seconds(4));
  // The section is gone from the third version; an answer of "after" would come from a stale copy.
  EXPECT_EQ(ReadProfileString("SysConfig", "k", "D", 128, path), "D");
  std::filesystem::remove(dir_.File("edit.ini"));
  // The default differs from the "D" used before, so the answer is known to come from this call.
  EXPECT_EQ(ReadProfileString("SysConfig", "k", "gone", 128, path), "gone");
}

}  // namespace
