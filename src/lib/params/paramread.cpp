/*
 * Turns command-line words into typed option values, and reads or edits index lists, numbered file
 * names and brace lists held as plain text. readparams runs one search per known option; a
 * successful search blanks the word's first character, so the words themselves carry the record of
 * what was consumed. Whatever is still unblanked afterwards is handed to describeunreadparam,
 * which works out the reason from the same words. The index-list walkers assume a list that
 * strnumdiagnose has accepted, and getelemsinnumlist likewise relies on getnelemsinnumlist for
 * checking and for the count. Parsers write their output argument only on success unless noted, so
 * a caller's default survives a refused value.
 */
#include "paramread.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "vocoder.h"

namespace zub {

namespace {

// Plain comparisons, unlike std::isdigit, do not depend on the locale and are defined for negative
// char values.
bool isdigitchar(char c) {
  return c >= '0' && c <= '9';
}
bool isspacechar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal digits with an optional sign from position i (advanced past them), as a signed
// 32-bit integer: values outside that range are refused instead of wrapping.
bool scanint(std::string_view s, size_t& i, long long& value) {
  bool negative = false;
  // The sign is consumed even when no digit follows, so i may have moved although the scan fails.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !isdigitchar(s[i])) return false;
  // One above the largest int, 2147483648, because that is the magnitude of the smallest int and
  // the sign is applied only after the loop.
  constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
  long long v = 0;
  for (; i < s.size() && isdigitchar(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    // Leaving as soon as the limit is passed keeps v * 10 far below the long long range, however
    // many digits the text has.
    if (v > kLimit) return false;
  }
  v = negative ? -v : v;
  // This catches +2147483648, which the loop lets through for the sake of -2147483648.
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  value = v;
  return true;
}

// The integer conversion of "%d" (index lists): leading white space, then the number,
// anything after it ignored.
bool parsecint(std::string_view s, long long& value) {
  size_t i = 0;
  while (i < s.size() && isspacechar(s[i])) ++i;
  return scanint(s, i, value);
}

// A whole value text as an integer (options): the number and nothing before or after.
bool parsewholeint(std::string_view s, long long& value) {
  size_t i = 0;
  long long v;
  // The scan stops at the first character that is no digit, so for "24.9" i is 2 while the size is
  // 4, and the text is refused.
  if (!scanint(s, i, v) || i != s.size()) return false;
  value = v;
  return true;
}

// A whole value text as a finite double in decimal or exponent notation. strtod alone
// would also take leading blanks, hexadecimal, "nan" and "inf", none of which a user
// means as a factor or a frequency.
bool parsewholedouble(const char* text, double& value) {
  const char c = text[0];
  // An empty text fails here too, since its first character is the terminating zero.
  if (!(isdigitchar(c) || c == '+' || c == '-' || c == '.')) return false;
  for (const char* p = text; *p; ++p)
    if (!(isdigitchar(*p) || *p == '+' || *p == '-' || *p == '.' || *p == 'e' || *p == 'E'))
      return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // The character filter still admits texts such as "1e" or "1-2"; strtod stops inside them and
  // end does not reach the terminator. A value too large for a double, such as 1e999, comes back
  // infinite and is refused by isfinite.
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

char asciilower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// --- Named options ------------------------------------------------------------------------

bool isparam(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word[1] == '-';
}

size_t getparamregion(std::span<const std::string> words) {
  // Without an option word the result is words.size(), so every word counts as positional.
  size_t first = 0;
  while (first < words.size() && !isparam(words[first])) ++first;
  return first;
}

std::optional<size_t> paramnamematch(std::string_view word, std::string_view name) {
  if (!isparam(word)) return std::nullopt;
  // The first "=" divides name from value, so a value may itself contain "=": "--out=a=b" has the
  // value "a=b".
  const size_t eq = word.find('=', 2);
  // Refuses a word without "=", an empty name ("--=5") and an empty value ("--f0min=").
  if (eq == std::string_view::npos || eq == 2 || eq + 1 >= word.size()) return std::nullopt;
  const std::string_view optname = word.substr(2, eq - 2);
  if (optname.size() != name.size()) return std::nullopt;
  for (size_t i = 0; i < optname.size(); ++i) {
    // Letters match in either case; every other character only when equal.
    if (optname[i] != name[i] && asciilower(optname[i]) != asciilower(name[i])) return std::nullopt;
  }
  // For "--F0MIN=70" the "=" is at 7 and the name has 5 characters, so the value starts at 8.
  return eq + 1;
}

int markparamasread(std::string& word) {
  // Only the first character changes: isparam now fails, while the second hyphen and the name stay
  // in place for wordname to recognise a repeated option.
  if (!word.empty()) word[0] = ' ';
  return 0;
}

bool paramalreadyread(std::string_view word) {
  return !word.empty() && word[0] == ' ';
}

int getintparam(std::string& word, std::string_view name, int& place) {
  const auto pos = paramnamematch(word, name);
  long long v;
  // pos is tested first because the parse dereferences it. A word with the right name but a bad
  // value stays unmarked, which is how it gets reported later.
  if (!pos || !parsewholeint(std::string_view(word).substr(*pos), v)) return -1;
  place = static_cast<int>(v);
  markparamasread(word);
  return 0;
}

int getdoubleparam(std::string& word, std::string_view name, double& place) {
  const auto pos = paramnamematch(word, name);
  double v;
  // strtod needs zero-terminated text, which c_str() supplies; the offset is valid there because
  // the value runs to the end of the word.
  if (!pos || !parsewholedouble(word.c_str() + *pos, v)) return -1;
  place = v;
  markparamasread(word);
  return 0;
}

std::optional<std::string> getstringparam(std::string& word, std::string_view name) {
  // Text has no format to fail, so a matching name with a non-empty value is enough to consume the
  // word.
  const auto pos = paramnamematch(word, name);
  if (!pos) return std::nullopt;
  std::string value = word.substr(*pos);
  markparamasread(word);
  return value;
}

bool unreadparams(int count, std::span<const std::string> words) {
  const size_t n = count > 0 ? std::min(static_cast<size_t>(count), words.size()) : 0;
  for (size_t i = 0; i < n; ++i)
    if (!paramalreadyread(words[i])) return true;
  return false;
}

namespace {

size_t boundedcount(int count, size_t available) {
  // The sign is tested before the cast, since a negative count would become a huge size_t and
  // select all the words.
  return count > 0 ? std::min(static_cast<size_t>(count), available) : 0;
}

}  // namespace

int searchintparam(int count, std::span<std::string> words, std::string_view name, int& place) {
  // A matching word with a bad value does not stop the search: with "--n=x --n=5" the result is 5
  // and the first word stays unmarked. With "--n=5 --n=6" the search ends at 5 and the second word
  // stays unmarked.
  for (size_t i = 0; i < boundedcount(count, words.size()); ++i)
    if (getintparam(words[i], name, place) == 0) return 0;
  return -1;
}

int searchdoubleparam(int count, std::span<std::string> words, std::string_view name,
                      double& place) {
  for (size_t i = 0; i < boundedcount(count, words.size()); ++i)
    if (getdoubleparam(words[i], name, place) == 0) return 0;
  return -1;
}

std::optional<std::string> searchstringparam(int count, std::span<std::string> words,
                                             std::string_view name) {
  for (size_t i = 0; i < boundedcount(count, words.size()); ++i)
    if (auto v = getstringparam(words[i], name)) return v;
  return std::nullopt;
}

std::optional<size_t> firstunreadparam(int count, std::span<const std::string> words) {
  // A stray file name among the options counts as unread as well, because nothing ever marks it.
  for (size_t i = 0; i < boundedcount(count, words.size()); ++i)
    if (!paramalreadyread(words[i])) return i;
  return std::nullopt;
}

namespace {

// The name part of an option word, consumed or not ("--name=value", " -name=value",
// "--name"); empty for any other word.
std::string_view wordname(std::string_view word) {
  // The blank is accepted in first place so that consumed words still yield their name; the
  // duplicate test in describeunreadparam depends on it.
  if (word.size() < 2 || word[1] != '-' || (word[0] != '-' && word[0] != ' ')) return {};
  const size_t eq = word.find('=', 2);
  return word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
}

bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciilower(a[i]) != asciilower(b[i])) return false;
  return true;
}

// Edits (insertions, deletions, substitutions, ASCII case ignored) that turn a into b.
size_t editdistance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is kept: after round i, row[j] is the distance between the
  // first i characters of a and the first j of b. Turning "f0mn" into "f0min" gives 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous round's row[j - 1], which the inner loop has already overwritten by the
    // time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t change = asciilower(a[i - 1]) == asciilower(b[j - 1]) ? 0 : 1;
      // The three candidates are deleting a character of a, inserting one of b, and keeping or
      // substituting the current pair.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string describeunreadparam(std::span<const std::string> words, size_t which,
                                std::span<const ParamName> known) {
  // which is used unchecked, so it must be a valid index into words.
  const std::string& word = words[which];
  if (!isparam(word))
    return "'" + word + "' is not an option: file names come first, then options as --name=value";
  const std::string_view name = wordname(word);
  const ParamName* option = nullptr;
  for (const ParamName& k : known)
    if (sameletters(name, k.name)) option = &k;
  if (!option) {
    std::string text = "unknown option '" + word + "'";
    const ParamName* nearest = nullptr;
    size_t best = 3;  // suggest only names within two edits
    for (const ParamName& k : known) {
      const size_t d = editdistance(name, k.name);
      // The strict comparison keeps the earliest name of known when several are equally near.
      if (d < best) {
        best = d;
        nearest = &k;
      }
    }
    if (nearest) text += " (did you mean --" + std::string(nearest->name) + "?)";
    return text;
  }
  const std::string dashed = "--" + std::string(option->name);
  // Tested before the value, and against consumed words too: in "--n= --n=5" the first word is
  // reported as a repeat, not as lacking a value.
  for (size_t i = 0; i < words.size(); ++i)
    if (i != which && sameletters(wordname(words[i]), option->name))
      return "option " + dashed + " is given more than once";
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq + 1 == word.size())
    return "option " + dashed + " needs a value, as in " + dashed + "=VALUE";
  const std::string value = word.substr(eq + 1);
  switch (option->kind) {
    case ParamKind::integer: {
      std::string text = "the value '" + value + "' of " + dashed + " is not a whole number";
      long long v;
      const bool digitsonly = value.find_first_not_of("+-0123456789") == std::string::npos;
      // 3000000000 has only digits yet fails to parse, so it gets the range message; the size test
      // leaves a lone sign with the first message.
      if (digitsonly && !parsewholeint(value, v) && value.size() > 1)
        text = "the value '" + value + "' of " + dashed + " is out of range";
      return text;
    }
    case ParamKind::real: {
      std::string text = "the value '" + value + "' of " + dashed + " is not a number";
      if (value.find(',') != std::string::npos) text += " (the decimal mark is a point: 1.5)";
      return text;
    }
    // getstringparam takes any non-empty value, so a text option given once is normally consumed
    // before it could get here.
    case ParamKind::text:
      break;
  }
  return "the value '" + value + "' of " + dashed + " cannot be used";
}

ParamWords readparams(std::span<std::string> words, std::span<const ParamName> known) {
  ParamWords read;
  const int count = static_cast<int>(words.size());
  for (const ParamName& p : known) {
    // The name is a view of the characters behind known, so those must outlive the returned
    // values.
    ParamValue v{p.name, p.kind, 0, {}};
    bool found = false;
    if (p.kind == ParamKind::text) {
      if (auto text = searchstringparam(count, words, p.name)) {
        v.text = std::move(*text);
        found = true;
      }
    } else if (p.kind == ParamKind::integer) {
      int value = 0;
      // The search goes through an int because getintparam stores one; a double then holds each
      // 32-bit value exactly.
      found = searchintparam(count, words, p.name, value) == 0;
      v.number = value;
    } else {
      found = searchdoubleparam(count, words, p.name, v.number) == 0;
    }
    // Options that were absent or refused are left out of values instead of appearing with a
    // default, so the caller has to supply its own.
    if (found) read.values.push_back(std::move(v));
  }
  // This must follow all the lookups, as an earlier test would report words that a later option
  // still consumes.
  if (const auto unread = firstunreadparam(count, words))
    read.problem = describeunreadparam(words, *unread, known);
  return read;
}

std::vector<ParamName> optionnames(programkind program) {
  std::vector<ParamName> known;
  for (const optionrow& r : optiontable()) {
    // An empty entry in the program's column means that the program does not take the option.
    if ((program == programkind::coder ? r.coder : r.decoder).empty()) continue;
    known.push_back({r.name, r.kind == optionkind::integer ? ParamKind::integer
                             : r.kind == optionkind::real  ? ParamKind::real
                                                           : ParamKind::text});
  }
  return known;
}

ParamWords readoptionwords(std::span<std::string> words, programkind program) {
  return readparams(words, optionnames(program));
}

// --- Index lists --------------------------------------------------------------------------

uint32_t getdigits(uint32_t value) {
  uint32_t digits = 1;
  // The bound is 64 bits wide because a value of 1000000000 or more drives it to 10000000000,
  // which would wrap in 32 bits and could keep the loop running.
  for (uint64_t bound = 10; bound <= value; bound *= 10) ++digits;
  return digits;
}

namespace {

// Decimal digits at pos read as an unsigned number; false when there is none or it
// exceeds the signed 32-bit range. pos is left after the digits.
bool readlistnumber(std::string_view s, size_t& pos, uint32_t& value) {
  if (pos >= s.size() || !isdigitchar(s[pos])) return false;
  uint64_t v = 0;
  bool fits = true;
  for (; pos < s.size() && isdigitchar(s[pos]); ++pos) {
    v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
    if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
      fits = false;
      // Pinning v just above the limit stops it from overflowing on long digit runs, while the
      // loop goes on so that pos still ends after the last digit.
      v = static_cast<uint64_t>(std::numeric_limits<int>::max()) + 1;
    }
  }
  value = static_cast<uint32_t>(v);
  return fits;
}

// Number at pos with "%d" semantics, 0 when none can be read (callers walk valid lists).
uint32_t numberat(std::string_view s, size_t pos) {
  long long v = 0;
  // The position is checked first because substr throws when it lies beyond the end.
  if (pos > s.size() || !parsecint(s.substr(pos), v) || v < 0) return 0;
  return static_cast<uint32_t>(v);
}

}  // namespace

int strnumdiagnose(std::string_view list) {
  // Requiring a digit here also guarantees that list[i - 1] exists when the loop below meets a
  // separator.
  if (list.empty() || !isdigitchar(list[0])) return -1;
  // Rules on the body (up to '(' or the end): digits, and separators that follow a digit.
  size_t i = 0;
  for (; i < list.size() && list[i] != '('; ++i) {
    const char c = list[i];
    if (c == ',' || c == '-') {
      if (!isdigitchar(list[i - 1])) return -1;
    } else if (!isdigitchar(c)) {
      return -1;
    }
  }
  // Refuses a body that ends in a separator, such as "1,3," or "1-(2)".
  if (!isdigitchar(list[i - 1])) return -1;
  // Width suffix: "(" digits ")"; whatever follows the ")" is not examined.
  uint32_t width = 0;
  // Marks where the numbers stop, so that the second pass does not read the width as one more
  // index.
  const size_t body = i;
  if (i < list.size()) {
    ++i;
    if (!readlistnumber(list, i, width)) return -1;
    if (i >= list.size() || list[i] != ')') return -1;
  }
  // Numbers strictly increasing and within the width limit.
  size_t pos = 0;
  uint32_t previous = 0;
  for (bool first = true; pos < body; first = false) {
    uint32_t v;
    if (!readlistnumber(list, pos, v)) return -1;
    // With "(2)" the number 40 passes and 100 is refused. A width of 0 acts as no limit.
    if (width != 0 && getdigits(v) > width) return -1;
    // The first number has no predecessor; without the exception a list starting at 0 would be
    // refused. Both separators demand an increase, so "5-5" is invalid.
    if (!first && v <= previous) return -1;
    previous = v;
    if (pos < body) ++pos;  // the single separator in front of the next number
  }
  return 0;
}

uint32_t strnumintervstart(std::string_view list, size_t pos) {
  return numberat(list, pos);
}

uint32_t strnumintervend(std::string_view list, size_t pos, uint32_t start) {
  while (pos < list.size() && list[pos] != ',' && list[pos] != '(' && list[pos] != '-') ++pos;
  // In "1-20,25" position 0 leads to the hyphen and the end 20; position 5 meets no hyphen, so the
  // interval is just its start, 25.
  if (pos < list.size() && list[pos] == '-') return numberat(list, pos + 1);
  return start;
}

std::optional<size_t> strnumnextinterv(std::string_view list, size_t pos) {
  while (pos < list.size() && list[pos] != ',' && list[pos] != '(') ++pos;
  // Stopping at "(" as well as at "," keeps the width suffix from being taken for another
  // interval.
  if (pos < list.size() && list[pos] == ',') return pos + 1;
  return std::nullopt;
}

int strnumforeach(std::string_view list, const std::function<void(uint32_t)>& visit) {
  std::optional<size_t> pos = 0;
  while (pos) {
    const uint32_t start = strnumintervstart(list, *pos);
    const uint32_t end = strnumintervend(list, *pos, start);
    // The 64-bit counter can step past any 32-bit end without wrapping, so the loop terminates.
    for (uint64_t k = start; k <= end; ++k) visit(static_cast<uint32_t>(k));
    pos = strnumnextinterv(list, *pos);
  }
  return 0;
}

uint32_t strnumdigits(std::string_view list) {
  // The shortest list with a width, such as "1(2)", has four characters.
  if (list.size() <= 3 || list.back() != ')') return 0;
  for (size_t i = list.size() - 1; i >= 1; --i) {
    long long v;
    if (list[i - 1] == '(' && parsecint(list.substr(i), v) && v >= 0)
      return static_cast<uint32_t>(v);
  }
  return 0;
}

uint32_t strnumdefaultdigits(std::string_view list) {
  size_t pos = list.size();
  // The width suffix is skipped first, so that 30-40(2) is measured by 40 and not by 2.
  if (!list.empty() && list.back() == ')') {
    const size_t open = list.rfind('(');
    if (open != std::string_view::npos) pos = open;
  }
  while (pos > 0 && isdigitchar(list[pos - 1])) --pos;
  // In a valid list the last number is the largest, so its digits suffice for every index. The
  // value is measured, not the text: "008" needs one digit.
  return getdigits(numberat(list, pos));
}

uint32_t strnum2numarray(std::string_view list, std::vector<uint32_t>& indices) {
  indices.clear();
  try {
    strnumforeach(list, [&indices](uint32_t k) {
      // visit has no way to stop the walk, so an exception ends it; using bad_alloc sends a count
      // beyond 32 bits through the same handler as a failed allocation.
      if (indices.size() >= std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
      indices.push_back(k);
    });
  } catch (const std::bad_alloc&) {
    indices.clear();
    // clear alone keeps the capacity, which may be large after a failed expansion.
    indices.shrink_to_fit();
    return 0;
  }
  return static_cast<uint32_t>(indices.size());
}

// --- File names -----------------------------------------------------------------------------

size_t getfilename(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::optional<size_t> getfileextension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '.') return i;
    // Stopping at a separator keeps a dot in a directory name, as in "v1.2/take", from passing for
    // an extension.
    if (name[i] == '/' || name[i] == '\\') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<size_t> getfileindex(std::string_view path) {
  // A run of '?' is a field left for the index on purpose, so it wins over digits that
  // belong to the name (the speaker number of p225_???.wav).
  const size_t base = getfilename(path);
  const size_t mark = path.find('?', base);
  if (mark != std::string_view::npos) return mark;
  for (size_t i = base; i < path.size(); ++i)
    if (isdigitchar(path[i])) return i;
  return std::nullopt;
}

int replacefileindex(std::string& path, int index) {
  const auto field = getfileindex(path);
  if (!field || index < 0) return -1;
  // The field's first character fixes which kind of run is measured, so "?" and digits standing
  // side by side are not merged into one field.
  const bool marks = path[*field] == '?';
  size_t width = 0;
  while (*field + width < path.size() &&
         (marks ? path[*field + width] == '?' : isdigitchar(path[*field + width])))
    ++width;
  const std::string digits = std::to_string(index);
  if (digits.size() > width) return -1;
  path.replace(*field, width, std::string(width - digits.size(), '0') + digits);
  return 0;
}

int replacefileextension(std::string& name, std::string_view ext) {
  const auto dot = getfileextension(name);
  // Without a dot the replacement starts at the end of the name, which turns it into an append.
  name.replace(dot ? *dot : name.size(), std::string::npos, ext);
  return 0;
}

int replacefilename(std::string& path, std::string_view newname) {
  path.replace(getfilename(path), std::string::npos, newname);
  return 0;
}

// --- String lists ---------------------------------------------------------------------------

std::string createemptystrlist(std::string list) {
  list.clear();  // the old text is released when the argument goes out of scope
  return "{}";
}

std::string& appendstrtolist(std::string& list, std::string_view element) {
  // The empty list is handled apart because overwriting its closing brace with a comma would give
  // "{,a}".
  if (list.empty() || list == "{}") {
    list.assign(1, '{');
  } else {
    // Relies on the list ending in "}", as the last character is overwritten unchecked. Appending
    // "bc" to "{a}" gives "{a,bc}".
    list.back() = ',';  // the closing brace, written again after the new element
  }
  list.append(element);
  list.push_back('}');
  return list;
}

int isinstrlist(std::string_view list, std::string_view element) {
  // A hit inside a longer name does not end the search: looking for "b" in "{abc,b}" rejects
  // position 2 and goes on to find position 5.
  for (size_t p = list.find(element); p != std::string_view::npos; p = list.find(element, p + 1)) {
    const size_t after = p + element.size();
    const bool startsok = p > 0 && (list[p - 1] == ',' || list[p - 1] == '{');
    const bool endsok = after < list.size() && (list[after] == ',' || list[after] == '}');
    if (startsok && endsok) return 1;
  }
  return 0;
}

int destroystrlist(std::string& list) {
  list.clear();
  list.shrink_to_fit();
  return 0;
}

// --- Number lists ---------------------------------------------------------------------------

uint32_t getnelemsinnumlist(std::string_view text) {
  if (text.size() < 2 || text[0] != '{' || text[1] == '}') return 0;
  // Reading past the end yields a zero character, which fails the digit and separator tests, so an
  // unclosed list returns 0 instead of running on.
  auto at = [&text](size_t i) { return i < text.size() ? text[i] : '\0'; };
  uint32_t count = 0;
  size_t i = 0;
  while (at(i) != '}') {
    ++i;  // the "{" or a separator
    // Each round consumes one opening character and one number, so "{1,}" fails here, as do a sign
    // and a number starting with a point.
    if (!isdigitchar(at(i))) return 0;
    while (isdigitchar(at(i))) ++i;
    if (at(i) == '.') {
      ++i;
      if (!isdigitchar(at(i))) return 0;
      while (isdigitchar(at(i))) ++i;
    }
    if (at(i) != ',' && at(i) != ';' && at(i) != '}') return 0;
    ++count;
  }
  return count;
}

int getelemsinnumlist(std::string_view text, uint32_t count, double* values) {
  size_t i = 0;
  for (uint32_t k = 0; k < count; ++k) {
    while (i < text.size() && !isdigitchar(text[i])) ++i;
    // Elements of values beyond the last number found are left as they were.
    if (i >= text.size()) break;
    size_t j = i;
    while (j < text.size() && (isdigitchar(text[j]) || text[j] == '.')) ++j;
    double v = 0.0;
    // from_chars needs no terminator, which a string_view may lack, and always takes the point as
    // decimal mark whatever the locale.
    std::from_chars(text.data() + i, text.data() + j, v);
    values[k] = v;
    // Going on from the end of the whole run, not from where from_chars stopped, makes a text like
    // "1.2.3" count as the single number 1.2.
    i = j;
  }
  return 0;
}

}  // namespace zub
