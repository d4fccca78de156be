#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/run_program.h"

namespace mavo::text {
namespace {

struct QuoteCase {
  std::string_view in;
  std::string_view want;
};

void ExpectQuotes(std::initializer_list<QuoteCase> cases) {
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << Quote(c.in);
  }
}

TEST(Quote, LeavesPrintableTextAsItIs) {
  ExpectQuotes({
      {"", R"("")"},
      {"box.chest", R"("box.chest")"},
      {"a b", R"("a b")"},
      {"~!#$%&'()*+,-./:;<=>?@[]^_`{|}", R"("~!#$%&'()*+,-./:;<=>?@[]^_`{|}")"},
      {"é", "\"é\""},
      {"Ελλάδα Ωμέγα", "\"Ελλάδα Ωμέγα\""},
      {"日本語", "\"日本語\""},
      {"e\u0301", "\"e\u0301\""},                        // combining mark
      {"\u00a1\u00ac\u00ae", "\"\u00a1\u00ac\u00ae\""},  // either side of the soft hyphen
      {"€£¥", "\"€£¥\""},
      {"\U0001F600", "\"\U0001F600\""},  // emoji, outside the first plane
      {"\U00020000", "\"\U00020000\""},  // first of CJK extension B, a block range
      {"\U0002A6DF", "\"\U0002A6DF\""},  // last of it
      {"\U000E0100", "\"\U000E0100\""},  // variation selector, the last printable range
  });
}

TEST(Quote, EscapesQuoteAndBackslash) {
  ExpectQuotes({
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {R"(\")", R"("\\\"")"},
      {R"(\x1b)", R"("\\x1b")"},
  });
}

TEST(Quote, EscapesControlCharacters) {
  ExpectQuotes({
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x1f", R"("\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"line one\nline two", R"("line one\nline two")"},
  });
}

TEST(Quote, EscapesInvalidUtf8AsHexByte) {
  ExpectQuotes({
      {"\xff", R"("\xff")"},
      {"\xa0", R"("\xa0")"},  // a continuation byte alone
      {"a\x80z", R"("a\x80z")"},
      {"\xc3", R"("\xc3")"},                          // a lead byte cut short at the end
      {"\xc3z", R"("\xc3z")"},                        // ... or followed by a non-continuation byte
      {"\xe2\x82", R"("\xe2\x82")"},                  // two of three bytes
      {"\xe2\x82\xe2\x82\xac", "\"\\xe2\\x82€\""},    // a cut sequence before a whole one
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xc1\xbf", R"("\xc1\xbf")"},                  // overlong, two bytes
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xf0\x82\x82\xac", R"("\xf0\x82\x82\xac")"},  // overlong euro sign, four bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},          // surrogate U+DFFF
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // U+110000, past the last code point
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xfe\xfe\xff\xff", R"("\xfe\xfe\xff\xff")"},
  });
}

TEST(Quote, EscapesUnprintableCodePoints) {
  ExpectQuotes({
      {"\u0080", R"("\u0080")"},                                     // C1 control
      {"\u0085", R"("\u0085")"},                                     // next line
      {"\u009f", R"("\u009f")"},         {"\u00a0", R"("\u00a0")"},  // no-break space
      {"\u00ad", R"("\u00ad")"},  // soft hyphen, a format character
      {"a\u00a0b", R"("a\u00a0b")"},     {"\u2000", R"("\u2000")"},
      {"\u200b", R"("\u200b")"},          // zero width space
      {"\u200d", R"("\u200d")"},          // zero width joiner
      {"\u200e", R"("\u200e")"},          // left-to-right mark
      {"\u2028", R"("\u2028")"},          // line separator
      {"\u2029", R"("\u2029")"},          // paragraph separator
      {"\u202e", R"("\u202e")"},          // right-to-left override
      {"\u3000", R"("\u3000")"},          // ideographic space
      {"\ufeff", R"("\ufeff")"},          // byte order mark
      {"\ue000", R"("\ue000")"},          // private use
      {"\u0378", R"("\u0378")"},          // unassigned
      {"\uffff", R"("\uffff")"},          // noncharacter
      {"\U000f0000", R"("\U000f0000")"},  // private use, plane 15
      {"\U0010fffd", R"("\U0010fffd")"},  // private use, plane 16
      {"\U000e0001", R"("\U000e0001")"},  // language tag, a format character
      {"\U0001fbff", R"("\U0001fbff")"},  // unassigned, outside the first plane
  });
}

TEST(ShownName, LeavesAPlainNameAndQuotesOneThatWouldNotPrintPlainly) {
  const struct {
    std::string_view name;
    std::string want;
  } cases[] = {
      {"/home/ann/books.chest", "/home/ann/books.chest"},
      {"/media/ann/mavo 2 (old)", "/media/ann/mavo 2 (old)"},
      {"/home/zoë/bücher.chest", "/home/zoë/bücher.chest"},
      {"", ""},
      // A line feed would start a line of the listing's own.
      {"/tmp/x\nnothing is open.", R"("/tmp/x\nnothing is open.")"},
      {"/tmp/\x1b[2J.chest", R"("/tmp/\x1b[2J.chest")"},
      {"/tmp/a\"b", R"("/tmp/a\"b")"},
      {"/tmp/\xff", R"("/tmp/\xff")"},
      {"/tmp/\u202e.chest", R"("/tmp/\u202e.chest")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownName(c.name), c.want) << Quote(c.name);
}

struct ShellCase {
  std::string_view text;
  std::string_view word;
};

// Paths a user may well give a chest, and the bytes a shell or a terminal
// would take for something else.
const std::vector<ShellCase>& ShellCases() {
  static const std::vector<ShellCase> cases = {
      // Plain: nothing a shell would read otherwise.
      {"/home/ann/books.chest", "/home/ann/books.chest"},
      {"/srv/chests/2026-01_a+b,c:d@e%f=g.chest", "/srv/chests/2026-01_a+b,c:d@e%f=g.chest"},
      {"/home/zo\u00eb/b\u00fccher.chest", "/home/zo\u00eb/b\u00fccher.chest"},
      {"-x", "-x"},
      // Between single quotes: every character prints plainly.
      {"", "''"},
      {"/home/ann/my books \u00e9.chest", "'/home/ann/my books \u00e9.chest'"},
      {"/tmp/ann's.chest", R"('/tmp/ann'\''s.chest')"},
      {"''", R"(''\'''\''')"},
      {R"(/tmp/a\b.chest)", R"('/tmp/a\b.chest')"},
      {"/tmp/$HOME.chest", "'/tmp/$HOME.chest'"},
      {"/tmp/a\"b\".chest", "'/tmp/a\"b\".chest'"},
      {"/tmp/`id`$(id);*?[x]{a,b}~!#&|<>^", "'/tmp/`id`$(id);*?[x]{a,b}~!#&|<>^'"},
      {"~ann", "'~ann'"},
      {"=ls", "'=ls'"},  // a command's path to zsh
      // $'...': a character that would reach the terminal as a control, or
      // that looks like another.
      {"/tmp/x\nnothing is open.", R"($'/tmp/x\nnothing is open.')"},
      {"/tmp/\t\r\a\b\f\v", R"($'/tmp/\t\r\a\b\f\v')"},
      {"/tmp/\x1b[2J\x01\x7f.chest", R"($'/tmp/\x1b[2J\x01\x7f.chest')"},
      {"/tmp/\xff\xc3.chest", R"($'/tmp/\xff\xc3.chest')"},    // no UTF-8
      {"/tmp/\u202e.chest", R"($'/tmp/\xe2\x80\xae.chest')"},  // right-to-left override
      {"/tmp/a\u00a0b", R"($'/tmp/a\xc2\xa0b')"},  // a no-break space looks like a blank
      {"/tmp/it's\n\\ $x \u00e9", R"($'/tmp/it\'s\n\\ $x é')"},
      {"\x1b"
       "1",
       R"($'\x1b1')"},  // a digit after an escape stays a digit
  };
  return cases;
}

TEST(ShellWord, LeavesAPlainWordAndQuotesTheRest) {
  for (const ShellCase& c : ShellCases()) EXPECT_EQ(ShellWord(c.text), c.word) << Quote(c.text);
}

// What matters of a printed command: a shell reads the word back as one
// argument, byte for byte. sh (dash) has no $'...' form.
void ExpectReadBackBy(const std::string& shell) {
  if (testing::RunProgram({shell, "-c", "exit 0"}).exit_code == 127) {
    GTEST_SKIP() << shell << " is not installed";
  }
  for (const ShellCase& c : ShellCases()) {
    const std::string word = ShellWord(c.text);
    if (shell == "sh" && word.starts_with("$'")) continue;
    const testing::ProgramResult r =
        testing::RunProgram({shell, "-c", "set -- " + word + "; printf '%s:%s' \"$#\" \"$1\""});
    EXPECT_EQ(r.out, "1:" + std::string(c.text)) << shell << ": " << word << ": " << r.err;
  }
}

TEST(ShellWord, ReadsBackAsTheSameOneArgumentInBash) { ExpectReadBackBy("bash"); }
TEST(ShellWord, ReadsBackAsTheSameOneArgumentInZsh) { ExpectReadBackBy("zsh"); }
TEST(ShellWord, ReadsBackAsTheSameOneArgumentInSh) { ExpectReadBackBy("sh"); }

}  // namespace
}  // namespace mavo::text
