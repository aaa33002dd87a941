#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paramread.h"

using namespace zub;

namespace {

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
  EXPECT_EQ(paramnamematch("--indlist=1-3=x", "indlist"), 10u);
}

TEST(Options, ValuesParseMarkAndSearch) {
  std::vector<std::string> w{"--lframe=12abc", "--ccord=abc", "--fpitch=1.5e0",
                             "--name=x=y",     "--lframe=40", "--big=99999999999"};
  int i = 0;
  EXPECT_EQ(getintparam(w[0], "lframe", i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(paramalreadyread(w[0]));
  EXPECT_EQ(getintparam(w[1], "ccord", i), -1);
  EXPECT_FALSE(paramalreadyread(w[1]));
  // Out of the int range: refused, not wrapped.
  EXPECT_EQ(getintparam(w[5], "big", i), -1);
  EXPECT_EQ(i, 12);
  double d = 0;
  EXPECT_EQ(getdoubleparam(w[2], "fpitch", d), 0);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(getstringparam(w[3], "name"), "x=y");
  EXPECT_TRUE(paramalreadyread(w[3]));
  // The first of two words for one option wins; the second stays unread.
  std::vector<std::string> twice{"--lframe=80", "--lframe=40"};
  EXPECT_EQ(searchintparam(2, twice, "lframe", i), 0);
  EXPECT_EQ(i, 80);
  EXPECT_TRUE(unreadparams(2, twice));
  EXPECT_EQ(searchintparam(2, twice, "lframe", i), 0);
  EXPECT_EQ(i, 40);
  EXPECT_FALSE(unreadparams(2, twice));
  // A bad value is skipped and the search goes on to later words.
  std::vector<std::string> bad{"--alpha=x", "--alpha=0.42"};
  EXPECT_EQ(searchdoubleparam(2, bad, "alpha", d), 0);
  EXPECT_EQ(d, 0.42);
  EXPECT_TRUE(unreadparams(2, bad));
  // Count 0: every search fails, nothing is unread; place left unchanged.
  std::vector<std::string> some{"--x=1"};
  i = 7;
  EXPECT_EQ(searchintparam(0, some, "x", i), -1);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(searchstringparam(0, some, "x"), std::nullopt);
  EXPECT_FALSE(unreadparams(0, some));
  EXPECT_EQ(searchstringparam(1, some, "x"), "1");
  EXPECT_TRUE(isparam("--a=b"));
  EXPECT_FALSE(isparam("-a"));
}

TEST(IndexLists, Validation) {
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

std::vector<uint32_t> walk(const std::string& list) {  // by hand, as a reader of the grammar would
  std::vector<uint32_t> out;
  std::optional<size_t> pos = 0;
  while (pos) {
    const uint32_t start = strnumintervstart(list, *pos);
    const uint32_t end = strnumintervend(list, *pos, start);
    for (uint64_t k = start; k <= end; ++k) out.push_back(static_cast<uint32_t>(k));
    pos = strnumnextinterv(list, *pos);
  }
  return out;
}

TEST(IndexLists, WalkingDigitsAndArrays) {
  EXPECT_EQ(walk("1-3,7"), (std::vector<uint32_t>{1, 2, 3, 7}));
  EXPECT_EQ(walk("1-3-5"), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(walk("4,6-7(2)"), (std::vector<uint32_t>{4, 6, 7}));
  std::vector<uint32_t> visited;
  strnumforeach("1-3,7", [&visited](uint32_t i) { visited.push_back(i); });
  EXPECT_EQ(visited, (std::vector<uint32_t>{1, 2, 3, 7}));
  const std::vector<std::string> words{"prog", "a.wav", "b", "--x=1", "c"};
  EXPECT_EQ(getparamregion(words), 3u);
  EXPECT_EQ(getparamregion(std::vector<std::string>{"prog", "a"}), 2u);
  EXPECT_EQ(strnumdigits("1-20(3)"), 3u);
  EXPECT_EQ(strnumdigits("1-20"), 0u);
  EXPECT_EQ(strnumdigits("(3)"), 0u);
  EXPECT_EQ(strnumdefaultdigits("1-20(3)"), 2u);
  EXPECT_EQ(strnumdefaultdigits("5,100"), 3u);
  std::vector<uint32_t> arr{99};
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
  EXPECT_EQ(getfileextension("dir/name.tar.gz"), 12u);
  EXPECT_EQ(getfileextension("dir.d/name"), std::nullopt);
  EXPECT_EQ(getfileextension(".hidden"), 0u);
  EXPECT_EQ(getfileindex("data/spk3/utt000.wav"), 13u);
  EXPECT_EQ(getfileindex("f0_???.wav"), 1u);  // the "0" of f0
  EXPECT_EQ(getfileindex("abc.wav"), std::nullopt);

  std::string p = "utt??.wav";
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
  EXPECT_EQ(r, "f5_???.wav");
  std::string none = "dir9/abc.wav";
  EXPECT_EQ(replacefileindex(none, 1), -1);
  EXPECT_EQ(none, "dir9/abc.wav");

  std::string e = "out/name.wav";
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
  EXPECT_EQ(appendstrtolist(fresh, "x"), "{x}");
  EXPECT_EQ(createemptystrlist(list), "{}");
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
  getelemsinnumlist("{4}", 3, w);
  EXPECT_EQ(w[0], 4.0);
  EXPECT_EQ(w[1], -1.0);
}

}  // namespace
