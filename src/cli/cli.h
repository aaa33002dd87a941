// What the two programs share at their command line: exit statuses, messages on standard
// error, the argument error that names the offending word, numbered file names. Nothing
// here touches the signal processing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "paramread.h"

namespace cli {

// Exit statuses, as scripts see them.
constexpr int kExitOk = 0;      // every file of the run succeeded (or the help was asked for)
constexpr int kExitFailed = 1;  // one or more files of the run failed; the rest were done
constexpr int kExitUsage = 2;   // malformed command line, index list or option value

// printf-style message to standard error, after flushing standard output so that a log
// holding both keeps their order. Returns 0.
int message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when any word after the program path is --help or -h.
bool wantshelp(std::span<const std::string> words);

// "Error: incorrect input arguments.", the reason (a sentence without its full stop, or
// empty for none), and "Type 'PROGRAM' for help.", on standard error. Returns kExitUsage.
int argumenterror(const std::string& program, std::string reason);

// After every lookup over the option region: a rejected index list, the first unconsumed
// option word, or a count of file names (positional words after the program path) other
// than 3 or 4 is reported (names: how the help writes them) and gives kExitUsage;
// kExitOk when the command line is well formed.
int checkcommandline(std::span<const std::string> words, size_t first,
                     std::span<const zub::ParamName> known,
                     const std::optional<std::string>& indlist, const char* names);

// Writes index into the numbered field of name (see replacefileindex); a name without a
// field stays as it is. False, after an error message, when the index is wider than the
// field, so that the batch does not read or write a file of another index.
bool numbername(std::string& name, uint32_t index);

}  // namespace cli
