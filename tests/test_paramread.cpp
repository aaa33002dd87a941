/*
 * Checks, on fixed texts, the reading of --name=value words, index lists such as 1-10,12, file
 * names and lists in braces. The option readers keep their state in the words themselves: a
 * successful read marks its word, later searches pass it over, and a word still unmarked at the
 * end is one to explain to the user. Order therefore matters in the option tests, where a search
 * changes what the next one finds. The index-list and file-name functions work with positions in
 * the text, an empty optional meaning that there is none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paramread.h"

using namespace zub;

namespace {

// A match needs two leading hyphens, the whole name in either case, an equals sign and at least
// one character of value. A shortened name (--f0 for f0min) and a lengthened one (--f0minimum)
// both fail.
TEST(Options, NameMatchingRules) {
  struct Case {
    const char* word;
    const char* name;
    bool matches;
  };
  for (const Case& c : {Case{"--lframe=80", "lframe", true}, Case{"--LFRAME=80", "lframe", true},
                        Case{"--F0MIN=70", "f0min", true}, Case{"--f0min=70", "F0MIN", true},
                        Case{"--lframe80", "lframe", false}, Case{"--lframe=", "lframe", false},
                        Case{"--=80", "lframe", false}, Case{"--f0=70", "f0min", false},
                        Case{"--f0minimum=70", "f0min", false}, Case{"-lframe=80", "lframe", false},
                        Case{" -lframe=80", "lframe", false}, Case{"--f_0=1", "f-0", false}}) {
    EXPECT_EQ(paramnamematch(c.word, c.name).has_value(), c.matches) << c.word << " " << c.name;
  }
  // The result is the position where the value starts: 2 hyphens, 7 letters and the first equals
  // sign give 10. A later equals sign belongs to the value.
  EXPECT_EQ(paramnamematch("--indlist=1-3=x", "indlist"), 10u);
}

TEST(Options, ValuesParseMarkAndSearch) {
  std::vector<std::string> w{"--fpitch=1.5e0", "--name=x=y", "--lframe=-40", "--alpha=.42"};
  int i = 0;
  double d = 0;
  EXPECT_EQ(getdoubleparam(w[0], "fpitch", d), 0);
  EXPECT_EQ(d, 1.5);
  // The mark is what tells a program later that this word was understood, so it must come with
  // each successful read.
  EXPECT_TRUE(paramalreadyread(w[0]));
  EXPECT_EQ(getstringparam(w[1], "name"), "x=y");
  EXPECT_TRUE(paramalreadyread(w[1]));
  EXPECT_EQ(getintparam(w[2], "lframe", i), 0);
  EXPECT_EQ(i, -40);
  EXPECT_EQ(getdoubleparam(w[3], "alpha", d), 0);
  EXPECT_EQ(d, 0.42);
  // Values are taken whole or not at all: the word stays unread and the place unchanged.
  for (const char* bad : {"12abc", "24.9", "1e3", " 5", "5 ", "+", "", "99999999999", "2147483648",
                          "-2147483649", "0x10"}) {
    std::string word = std::string("--ccord=") + bad;
    // Set again for each text, so that a value written by one failed read cannot hide behind the
    // next. The list includes both neighbours of the int range, 2147483648 and -2147483649.
    i = 7;
    EXPECT_EQ(getintparam(word, "ccord", i), -1) << bad;
    EXPECT_EQ(i, 7) << bad;
    EXPECT_FALSE(paramalreadyread(word)) << bad;
  }
  std::string top = "--ccord=2147483647", bottom = "--ccord=-2147483648";
  EXPECT_EQ(getintparam(top, "ccord", i), 0);
  EXPECT_EQ(i, 2147483647);
  EXPECT_EQ(getintparam(bottom, "ccord", i), 0);
  // Written as a difference because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(i, -2147483647 - 1);
  // The standard library's strtod would take nan, inf and the hexadecimal 0x1p3, and would skip
  // the leading space of ' 1.5'; the option reader refuses them all. 1e999 is well formed but
  // beyond the range of a double.
  for (const char* bad :
       {"1,5", "1.5x", "abc", "nan", "inf", "-infinity", "1e999", "0x1p3", " 1.5", "1.5 ", "."}) {
    std::string word = std::string("--fpitch=") + bad;
    d = 7;
    EXPECT_EQ(getdoubleparam(word, "fpitch", d), -1) << bad;
    EXPECT_EQ(d, 7) << bad;
    EXPECT_FALSE(paramalreadyread(word)) << bad;
  }
  // The first of two words for one option wins; the second stays unread.
  std::vector<std::string> twice{"--lframe=80", "--lframe=40"};
  EXPECT_EQ(searchintparam(2, twice, "lframe", i), 0);
  EXPECT_EQ(i, 80);
  EXPECT_TRUE(unreadparams(2, twice));
  // The same search now yields 40, since the word read first no longer counts. A program that
  // searches once per option thus leaves the duplicate unread, to be reported.
  EXPECT_EQ(searchintparam(2, twice, "lframe", i), 0);
  EXPECT_EQ(i, 40);
  EXPECT_FALSE(unreadparams(2, twice));
  // A bad value is skipped and the search goes on to later words.
  std::vector<std::string> bad{"--alpha=x", "--alpha=0.42"};
  EXPECT_EQ(searchdoubleparam(2, bad, "alpha", d), 0);
  EXPECT_EQ(d, 0.42);
  // The refused --alpha=x stays unread although the option got its value from the second word, so
  // the mistake can still be reported.
  EXPECT_TRUE(unreadparams(2, bad));
  // Count 0: every search fails, nothing is unread; place left unchanged.
  std::vector<std::string> some{"--x=1"};
  i = 7;
  EXPECT_EQ(searchintparam(0, some, "x", i), -1);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(searchstringparam(0, some, "x"), std::nullopt);
  EXPECT_FALSE(unreadparams(0, some));
  // Found now that the count covers it: the searches with count 0 above did not mark the word.
  EXPECT_EQ(searchstringparam(1, some, "x"), "1");
  EXPECT_TRUE(isparam("--a=b"));
  EXPECT_FALSE(isparam("-a"));
}

TEST(Options, UnreadWordsAreExplained) {
  // The kind decides which complaint a bad value gets, and the names are the candidates for a
  // suggestion: f0mni and F0MN are close enough to f0min, volume is close to none.
  const ParamName known[] = {{"lframe", ParamKind::integer},
                             {"fpitch", ParamKind::real},
                             {"f0min", ParamKind::real},
                             {"indlist", ParamKind::text}};
  struct Case {
    std::vector<std::string> region;  // the option region as the program looks it up
    std::string reason;               // for its first unread word
  };
  for (const Case& c : std::vector<Case>{
           {{"--f0min", "70"}, "option --f0min needs a value, as in --f0min=VALUE"},
           {{"--f0min=70", "70"},
            "'70' is not an option: file names come first, then options as --name=value"},
           {{"--f0mni=70"}, "unknown option '--f0mni=70' (did you mean --f0min?)"},
           {{"--F0MN=70"}, "unknown option '--F0MN=70' (did you mean --f0min?)"},
           {{"--volume=3"}, "unknown option '--volume=3'"},
           {{"--fpitch=1,5"},
            "the value '1,5' of --fpitch is not a number (the decimal mark is a point: 1.5)"},
           {{"--fpitch=1.5x"}, "the value '1.5x' of --fpitch is not a number"},
           {{"--lframe=24.9"}, "the value '24.9' of --lframe is not a whole number"},
           {{"--lframe=99999999999"}, "the value '99999999999' of --lframe is out of range"},
           {{"--lframe=80", "--LFRAME=100"}, "option --lframe is given more than once"},
           {{"--lframe=", "--fpitch=2"}, "option --lframe needs a value, as in --lframe=VALUE"},
       }) {
    // A copy, because the searches mark the words they read; the messages below still print the
    // region as it was given.
    std::vector<std::string> words = c.region;
    const int count = static_cast<int>(words.size());
    int i;
    double d;
    // The searches come first, as in a program, so that only faulty words are left. With
    // --lframe=80 and --LFRAME=100 the first is read here and the second remains, which is then
    // explained as a repetition. The values read are not looked at.
    searchintparam(count, words, "lframe", i);
    searchdoubleparam(count, words, "fpitch", d);
    searchdoubleparam(count, words, "f0min", d);
    searchstringparam(count, words, "indlist");
    const auto unread = firstunreadparam(count, words);
    ASSERT_TRUE(unread.has_value()) << c.region[0];
    // The whole region is passed with the index, since a word's fault can depend on the words
    // around it, as with an option given twice.
    EXPECT_EQ(describeunreadparam(words, *unread, known), c.reason) << c.region[0];
  }
  std::vector<std::string> fine{"--lframe=80", "--indlist=1-3"};
  int i;
  searchintparam(2, fine, "lframe", i);
  searchstringparam(2, fine, "indlist");
  EXPECT_EQ(firstunreadparam(2, fine), std::nullopt);
}

TEST(IndexLists, Validation) {
  // Numbers must rise through the list, up to 2147483647. A number in parentheses is a digit
  // width: 1-99(2) fits, while 1-100(2) is refused because 100 needs three digits. A width of 0
  // sets no limit, and text after the closing parenthesis is ignored.
  for (const char* ok :
       {"7", "1-10", "1-10,12,20-25", "1-99(2)", "1-3-5", "3(0)", "1(2)junk", "2147483647"}) {
    EXPECT_EQ(strnumdiagnose(ok), 0) << ok;
  }
  for (const char* bad :
       {"", "-3", "1-", "1,,2", "1 2", "5-3", "2,2", "1-100(2)", "1(2", "1(x)", "3,1-2", "1,", "1(",
        "1()", "a", "2147483648", "1-99999999999", "1(99999999999)"}) {
    EXPECT_EQ(strnumdiagnose(bad), -1) << bad;
  }
}

// Steps through the intervals until no next position is given. The end of an interval is asked for
// with its start, which serves as the end for a single number such as the 7 in 1-3,7.
std::vector<uint32_t> walk(const std::string& list) {  // by hand, as a reader of the grammar would
  std::vector<uint32_t> out;
  std::optional<size_t> pos = 0;
  while (pos) {
    const uint32_t start = strnumintervstart(list, *pos);
    const uint32_t end = strnumintervend(list, *pos, start);
    // The counter is wider than the bounds: with 32 bits, k <= end would stay true for ever if end
    // were 4294967295.
    for (uint64_t k = start; k <= end; ++k) out.push_back(static_cast<uint32_t>(k));
    pos = strnumnextinterv(list, *pos);
  }
  return out;
}

TEST(IndexLists, WalkingDigitsAndArrays) {
  EXPECT_EQ(walk("1-3,7"), (std::vector<uint32_t>{1, 2, 3, 7}));
  // The validator accepts this text too; the walk takes 1-3 and passes over the -5.
  EXPECT_EQ(walk("1-3-5"), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(walk("4,6-7(2)"), (std::vector<uint32_t>{4, 6, 7}));
  std::vector<uint32_t> visited;
  strnumforeach("1-3,7", [&visited](uint32_t i) { visited.push_back(i); });
  EXPECT_EQ(visited, (std::vector<uint32_t>{1, 2, 3, 7}));
  const std::vector<std::string> words{"prog", "a.wav", "b", "--x=1", "c"};
  // The option region starts at the first word that has the form of an option, and includes the
  // plain word after it. Without such a word it starts at the end, here 2.
  EXPECT_EQ(getparamregion(words), 3u);
  EXPECT_EQ(getparamregion(std::vector<std::string>{"prog", "a"}), 2u);
  // The explicit width, or 0 where none is given or no number comes before it. The default width
  // below ignores the parentheses and counts the digits of the largest number: 20 gives 2.
  EXPECT_EQ(strnumdigits("1-20(3)"), 3u);
  EXPECT_EQ(strnumdigits("1-20"), 0u);
  EXPECT_EQ(strnumdigits("(3)"), 0u);
  EXPECT_EQ(strnumdefaultdigits("1-20(3)"), 2u);
  EXPECT_EQ(strnumdefaultdigits("5,100"), 3u);
  std::vector<uint32_t> arr{99};
  // The array's old content, 99, is replaced and not added to; the return value is the number of
  // indices.
  EXPECT_EQ(strnum2numarray("1-3,7", arr), 4u);
  EXPECT_EQ(arr, (std::vector<uint32_t>{1, 2, 3, 7}));
  for (auto [v, d] : {std::pair<uint32_t, uint32_t>{0, 1},
                      {9, 1},
                      {10, 2},
                      {99, 2},
                      {100, 3},
                      {999999999, 9},
                      {1000000000, 10},
                      {4294967295u, 10}}) {
    EXPECT_EQ(getdigits(v), d) << v;
  }
}

TEST(FileNames, BaseExtensionAndIndexField) {
  EXPECT_EQ(getfilename("a/b\\c.wav"), 4u);
  EXPECT_EQ(getfilename("c.wav"), 0u);
  // The position is that of the last dot in the base name, so .tar stays with the name and a dot
  // in a directory does not count.
  EXPECT_EQ(getfileextension("dir/name.tar.gz"), 12u);
  EXPECT_EQ(getfileextension("dir.d/name"), std::nullopt);
  EXPECT_EQ(getfileextension(".hidden"), 0u);
  EXPECT_EQ(getfileindex("data/spk3/utt000.wav"), 13u);
  EXPECT_EQ(getfileindex("f0_???.wav"), 3u);  // a run of '?' wins over digits
  EXPECT_EQ(getfileindex("p225/p225_???.wav"), 10u);
  EXPECT_EQ(getfileindex("dir\?\?/utt7.wav"), 9u);  // only the base name counts
  EXPECT_EQ(getfileindex("abc.wav"), std::nullopt);

  std::string p = "utt??.wav";
  // The number is padded with zeros to the width of the field. The digits written then form the
  // field for the next call, which is how 42 can replace 07. 123 does not fit two places and is
  // refused with the path unchanged.
  EXPECT_EQ(replacefileindex(p, 7), 0);
  EXPECT_EQ(p, "utt07.wav");
  EXPECT_EQ(replacefileindex(p, 42), 0);
  EXPECT_EQ(p, "utt42.wav");
  EXPECT_EQ(replacefileindex(p, 123), -1);
  EXPECT_EQ(p, "utt42.wav");
  EXPECT_EQ(replacefileindex(p, -1), -1);
  EXPECT_EQ(p, "utt42.wav");
  std::string q = "data/spk3/utt000.wav";
  EXPECT_EQ(replacefileindex(q, 15), 0);
  EXPECT_EQ(q, "data/spk3/utt015.wav");
  std::string r = "f0_???.wav";
  EXPECT_EQ(replacefileindex(r, 5), 0);
  EXPECT_EQ(r, "f0_005.wav");
  std::string speaker = "p225/p225_???.wav";
  EXPECT_EQ(replacefileindex(speaker, 12), 0);
  EXPECT_EQ(speaker, "p225/p225_012.wav");
  std::string mixed = "a7??.wav";  // the field is the '?' run alone
  EXPECT_EQ(replacefileindex(mixed, 3), 0);
  EXPECT_EQ(mixed, "a703.wav");
  std::string none = "dir9/abc.wav";
  EXPECT_EQ(replacefileindex(none, 1), -1);
  EXPECT_EQ(none, "dir9/abc.wav");

  std::string e = "out/name.wav";
  // The new extension is given with its dot. Where the base name has none, as in out.d/name below,
  // it is appended.
  EXPECT_EQ(replacefileextension(e, ".lf0"), 0);
  EXPECT_EQ(e, "out/name.lf0");
  std::string noext = "out.d/name";
  replacefileextension(noext, ".cc");
  EXPECT_EQ(noext, "out.d/name.cc");
  std::string f = "out/name.wav";
  EXPECT_EQ(replacefilename(f, "a-much-longer-name.wav"), 0);
  EXPECT_EQ(f, "out/a-much-longer-name.wav");
}

TEST(StringLists, BuildAndLookUp) {
  std::string list = createemptystrlist();
  EXPECT_EQ(list, "{}");
  appendstrtolist(list, "a");
  EXPECT_EQ(list, "{a}");
  appendstrtolist(list, "bc");
  EXPECT_EQ(list, "{a,bc}");
  std::string fresh;
  // An empty string is taken as a list without elements, so the braces need not be set up first.
  EXPECT_EQ(appendstrtolist(fresh, "x"), "{x}");
  EXPECT_EQ(createemptystrlist(list), "{}");
  // Only whole elements count: b is found as the second element, while a, merely the start of ab,
  // is not.
  EXPECT_EQ(isinstrlist("{ab,b}", "b"), 1);
  EXPECT_EQ(isinstrlist("{ab,b}", "a"), 0);
  EXPECT_EQ(isinstrlist("{ab}", "a"), 0);
  EXPECT_EQ(isinstrlist("{ab}", "b"), 0);
  EXPECT_EQ(isinstrlist("{a,bc}", "bc"), 1);
  EXPECT_EQ(isinstrlist("{a,bc}", "a,bc"), 1);  // elements are not escaped
  EXPECT_EQ(destroystrlist(list), 0);
  EXPECT_TRUE(list.empty());
}

TEST(NumberLists, CountAndRead) {
  // Commas and semicolons both separate. A decimal point needs digits on both sides, signs are
  // refused, and one bad element or a missing brace makes the count 0, the same result as for an
  // empty list.
  for (auto [text, n] : {std::pair<const char*, uint32_t>{"{1,2.5;3}", 3},
                         {"{}", 0},
                         {"{1,,2}", 0},
                         {"{1.}", 0},
                         {"{.5}", 0},
                         {"{-1}", 0},
                         {"1,2", 0},
                         {"{7}", 1},
                         {"{1,2", 0},
                         {"{1,2}trailing", 2},
                         {"", 0},
                         {"{", 0}}) {
    EXPECT_EQ(getnelemsinnumlist(text), n) << text;
  }
  double v[3] = {0, 0, 0};
  EXPECT_EQ(getelemsinnumlist("{1,2.5;3}", 3, v), 0);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 2.5);
  EXPECT_EQ(v[2], 3.0);
  // A count beyond the list stops at the end of the text.
  double w[3] = {-1, -1, -1};
  // Only the first place is written; the -1 set beforehand shows that the others are left alone.
  getelemsinnumlist("{4}", 3, w);
  EXPECT_EQ(w[0], 4.0);
  EXPECT_EQ(w[1], -1.0);
}

}  // namespace
