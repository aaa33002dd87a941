// Command-line options, index lists, numbered file names, string and number lists.
//
// Options are words "--name=value" after the positional file names. A lookup matches the
// name without regard to ASCII case and only at full length (--F0MIN=70 matches f0min;
// --f0=70 and --f0minimum=70 do not), parses the value and marks the word as consumed by
// overwriting its first hyphen with a space. A marked word never matches again, so after
// all lookups any word still unmarked is misspelt, unknown, repeated or badly valued, and
// describeunreadparam says which of these in a sentence for the user.
// Values are parsed whole: an integer is an optional sign and decimal digits that fit a
// signed 32-bit integer ("24.9", "12abc", "1e3" are refused); a double is decimal or
// exponent notation with a finite value ("1,5", "1.5x", "nan", "inf", hexadecimal are
// refused). Nothing before or after the number is allowed.
//
// Index lists select a numbered series of files: numbers joined by "," (next interval) or
// "-" (interval a-b), strictly increasing, optionally ended by a width limit "(N)":
// 1-20,25,30-40(2). Each index is written into the file names' index field, zero-padded
// to the field's width: the first run of '?' in the base name when it has one, else its
// first run of digits. A batch rewrites a copy of the original names for every index, so
// that a '?' field is found again after the first rewrite.
//
// String lists are texts "{a,bc}" holding a set of names; number lists are texts
// "{1,2.5;3}" of unsigned decimals separated by "," or ";".
//
// Positions returned are offsets into the caller's text; nothing is printed.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// replacefilename, createemptystrlist, appendstrtolist, isinstrlist, destroystrlist. They
// are the string lists and file-name edits the option readers are built from, for tools
// that build command lines of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zub {

enum class programkind : char;  // vocoder.h: the programs of the option table

// --- Named options ------------------------------------------------------------------------
bool isparam(std::string_view word);  // word starts with "--"
// Index of the first option word: the words before it are the positional ones.
size_t getparamregion(std::span<const std::string> words);
// Offset of the value text in word when word is "--<name>=<value>" with a non-empty value.
std::optional<size_t> paramnamematch(std::string_view word, std::string_view name);
int markparamasread(std::string& word);        // returns 0
bool paramalreadyread(std::string_view word);  // first character is a space
// 0 and the word marked when it matches name and its value parses; -1 (word unmarked,
// place unchanged) otherwise.
int getintparam(std::string& word, std::string_view name, int& place);
int getdoubleparam(std::string& word, std::string_view name, double& place);
// The value text (a copy) when the word matches; the word is then marked.
std::optional<std::string> getstringparam(std::string& word, std::string_view name);
// True if any of the first count words (count <= words.size()) is not marked.
bool unreadparams(int count, std::span<const std::string> words);
// Try the first count words in order; the first one that yields a value ends the search.
int searchintparam(int count, std::span<std::string> words, std::string_view name, int& place);
int searchdoubleparam(int count, std::span<std::string> words, std::string_view name,
                      double& place);
std::optional<std::string> searchstringparam(int count, std::span<std::string> words,
                                             std::string_view name);

// Index of the first of the first count words that no lookup consumed, or none.
std::optional<size_t> firstunreadparam(int count, std::span<const std::string> words);

// What an option's value is parsed as, for describeunreadparam.
enum class ParamKind { integer, real, text };
struct ParamName {
  std::string_view name;
  ParamKind kind;
};
// words  in  the option region after every lookup; which indexes an unconsumed word
// known  in  every option the program looks up
// Returns one sentence, without a final full stop, saying why the word was not accepted:
// not an option word (a file name or a value given after a blank), an unknown name (with
// the nearest known name within two edits), an option given more than once, a missing
// value, or a value that is not a whole number, out of range, or not a number.
std::string describeunreadparam(std::span<const std::string> words, size_t which,
                                std::span<const ParamName> known);

// Every option of known looked up in words (the option region, marked as the lookups
// consume it), as a program reads its command line: the values found, in known's order,
// and the sentence describeunreadparam gives for the first word no lookup consumed (empty
// when every word was read).
struct ParamValue {
  std::string_view name;  // known's spelling
  ParamKind kind = ParamKind::real;
  double number = 0;      // integer and real options
  std::string text;       // text options
};
struct ParamWords {
  std::vector<ParamValue> values;
  std::string problem;
};
ParamWords readparams(std::span<std::string> words, std::span<const ParamName> known);
// The options of the library's table that program takes (zubcoder's, zubdecoder's), and
// readparams by them: the programs and the corpus command read their option words so.
std::vector<ParamName> optionnames(programkind program);
ParamWords readoptionwords(std::span<std::string> words, programkind program);

// --- Index lists --------------------------------------------------------------------------
uint32_t getdigits(uint32_t value);  // decimal digits of value, 1 for 0..9
// 0 for a valid list, -1 otherwise. Numbers beyond the signed 32-bit range are refused.
int strnumdiagnose(std::string_view list);
// Walking a valid list: start = strnumintervstart(list, pos), end = strnumintervend(list,
// pos, start), every index start..end, then pos = strnumnextinterv(list, pos) until none.
uint32_t strnumintervstart(std::string_view list, size_t pos);
uint32_t strnumintervend(std::string_view list, size_t pos, uint32_t start);
std::optional<size_t> strnumnextinterv(std::string_view list, size_t pos);
// Calls visit(index) for every index of a valid list, interval by interval, in order.
// Returns 0.
int strnumforeach(std::string_view list, const std::function<void(uint32_t)>& visit);
uint32_t strnumdigits(std::string_view list);         // N of a trailing "(N)", else 0
uint32_t strnumdefaultdigits(std::string_view list);  // digits of the last number
// Every index of every interval, in order, into indices (replaced). Returns the count,
// 0 when the indices cannot be held.
uint32_t strnum2numarray(std::string_view list, std::vector<uint32_t>& indices);

// --- File names -----------------------------------------------------------------------------
size_t getfilename(std::string_view path);  // offset of the base name (after last / or \)
// Offset of the extension's '.' (last '.' of the base name), or none.
std::optional<size_t> getfileextension(std::string_view name);
// Offset of the index field (first '?' of the base name, else its first digit), or none.
std::optional<size_t> getfileindex(std::string_view path);
// Writes index zero-padded over the index field, keeping its width. -1 (path unchanged)
// when there is no field, the index is negative or has more digits than the field.
int replacefileindex(std::string& path, int index);
// Replaces the extension (from its '.', or appends) by ext, which includes its '.'.
int replacefileextension(std::string& name, std::string_view ext);
// Replaces the base name by newname.
int replacefilename(std::string& path, std::string_view newname);

// --- String lists ---------------------------------------------------------------------------
// A list is a text "{a,b}"; an empty string stands for "no list".
std::string createemptystrlist(std::string list = {});  // releases list, returns "{}"
std::string& appendstrtolist(std::string& list, std::string_view element);
int isinstrlist(std::string_view list, std::string_view element);  // 1 if an element
int destroystrlist(std::string& list);                             // releases the text; returns 0

// --- Number lists ---------------------------------------------------------------------------
// Number of elements of a valid number list "{n(,|;)n...}", 0 for an empty or malformed
// text (or "{}").
uint32_t getnelemsinnumlist(std::string_view text);
// Stores the first count numbers of the list in values[count]; stops early at the end of
// the text. Returns 0.
int getelemsinnumlist(std::string_view text, uint32_t count, double* values);

}  // namespace zub
