#include "cli.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace cli {

int message(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return 0;
}

bool wantshelp(std::span<const std::string> words) {
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i] == "--help" || words[i] == "-h") return true;
  return false;
}

int argumenterror(const std::string& program, std::string reason) {
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    reason += ".\n";
  }
  return message("Error: incorrect input arguments.\n%sType '%s' for help.\n", reason.c_str(),
                 program.substr(zub::getfilename(program)).c_str()),
         kExitUsage;
}

int checkcommandline(std::span<const std::string> words, size_t first,
                     std::span<const zub::ParamName> known,
                     const std::optional<std::string>& indlist, const char* names) {
  if (indlist && zub::strnumdiagnose(*indlist) != 0) {
    message("Error: bad formatted indlist.\n");
    return kExitUsage;
  }
  const std::span<const std::string> region = words.subspan(first);
  if (const auto unread = zub::firstunreadparam(static_cast<int>(region.size()), region))
    return argumenterror(words[0], zub::describeunreadparam(region, *unread, known));
  if (first != 4 && first != 5) {
    return argumenterror(words[0], std::string("expected 3 or 4 file names (") + names +
                                       ") before the options, got " + std::to_string(first - 1));
  }
  return kExitOk;
}

bool numbername(std::string& name, uint32_t index) {
  if (!zub::getfileindex(name)) return true;
  if (index <= 0x7fffffffu && zub::replacefileindex(name, static_cast<int>(index)) == 0)
    return true;
  message("Error: index %u does not fit the numbered field of %s.\n", index, name.c_str());
  return false;
}

}  // namespace cli
