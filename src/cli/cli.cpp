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

int checkoptionwords(const std::string& program, std::span<const std::string> region,
                     std::span<const zub::ParamName> known) {
  const auto unread = zub::firstunreadparam(static_cast<int>(region.size()), region);
  if (!unread) return kExitOk;
  return argumenterror(program, zub::describeunreadparam(region, *unread, known));
}

bool numbername(std::string& name, uint32_t index) {
  if (!zub::getfileindex(name)) return true;
  if (index <= 0x7fffffffu && zub::replacefileindex(name, static_cast<int>(index)) == 0)
    return true;
  message("Error: index %u does not fit the numbered field of %s.\n", index, name.c_str());
  return false;
}

void clampfactor(const char* name, double& value, double neutral, double lo, double hi) {
  if (value == neutral || (value > lo && value < hi)) return;
  const double given = value;
  value = value <= lo ? lo : hi;
  if (given != value)
    message("Warning: --%s=%g is outside %g...%g; %g is used.\n", name, given, lo, hi, value);
}

}  // namespace cli
