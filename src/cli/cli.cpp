/*
 * Does the command-line work around the vocoder: words are sorted into file names and options,
 * values are checked against the option table, and help, errors and warnings are printed. A
 * program calls readoptions first, since options::get relies on the program and values it stores,
 * then passes the file names to runsets, which calls back once per set. While a set is written,
 * the signalcleanup functions share a fixed table of temporary paths with a signal handler, and
 * the ending signals are blocked whenever that table changes.
 */
#include "cli.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace cli {

int message(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return 0;
}

// Whole words are compared, so --help=1 does not count; the program path at index 0 is skipped.
bool wantshelp(std::span<const std::string> words) {
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i] == "--help" || words[i] == "-h") return true;
  return false;
}

bool printedversion(std::span<const std::string> words, const char* program) {
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--version") {
      std::printf("%s %s\n", program, zub::VERSION);
      return true;
    }
  }
  return false;
}

// The reason is taken by value because it is edited here: "unknown word" becomes "Unknown word."
// and a line end. An empty reason skips this, as reason[0] must exist to be raised.
int argumenterror(const std::string& program, std::string reason) {
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    reason += ".\n";
  }
  // The comma operator drops message's 0 and makes kExitUsage the result.
  return message("Error: incorrect input arguments.\n%sType '%s' for help.\n", reason.c_str(),
                 program.substr(zub::getfilename(program)).c_str()),
         kExitUsage;
}

// Only the first fault found is reported, in the order index list, option word, file count. The
// count comes last because first includes the program path: 4 means three file names, and with
// first at 3 the message says "got 2".
int checkcommandline(std::span<const std::string> words, size_t first, const std::string& problem,
                     const std::optional<std::string>& indlist, const char* names) {
  if (indlist && zub::strnumdiagnose(*indlist) != 0) {
    message("Error: bad formatted indlist.\n");
    return kExitUsage;
  }
  if (!problem.empty()) return argumenterror(words[0], problem);
  if (first != 4 && first != 5) {
    return argumenterror(words[0], std::string("expected 3 or 4 file names (") + names +
                                       ") before the options, got " + std::to_string(first - 1));
  }
  return kExitOk;
}

double options::get(std::string_view name) const {
  if (const auto it = given.find(name); it != given.end()) return it->second;
  // The lookup is dereferenced untested, so name must be an option the table has for this program.
  return zub::findoption(name, program)->fallback;
}

int readoptions(std::vector<std::string>& words, size_t first, zub::programkind program, const char* names,
                options& out) {
  out.program = program;
  // A view into words, not a copy; first must not exceed words.size().
  std::span<std::string> region(words.data() + first, words.size() - first);
  zub::ParamWords read = zub::readoptionwords(region, program);
  // A text value goes to indlist whatever its name, numbers go to the map. emplace leaves an
  // existing entry alone, so of two numbers under one name the first would stay.
  for (zub::ParamValue& v : read.values) {
    if (v.kind == zub::ParamKind::text)
      out.indlist = std::move(v.text);
    else
      out.given.emplace(std::string(v.name), v.number);
  }
  if (checkcommandline(words, first, read.problem, out.indlist, names) != kExitOk) return kExitUsage;
  // value refers to the map's own entry, so a clamped number is what options::get returns
  // afterwards.
  for (auto& [name, value] : out.given) {
    const zub::optionrow& r = *zub::findoption(name, program);
    // Copied before the fit, so that the warning can show both the number typed and the one used.
    const double given = value;
    const zub::optionfit fit = zub::fitoption(r, value);
    if (fit == zub::optionfit::refused) {
      if (name == "f0min" || name == "f0max")
        message("Error: --f0min and --f0max must %.*s.\n", static_cast<int>(r.rule.size()),
                r.rule.data());
      else
        message("Error: --%s must %.*s.\n", name.c_str(), static_cast<int>(r.rule.size()),
                r.rule.data());
      return kExitUsage;
    }
    if (fit == zub::optionfit::clamped)
      warn({zub::warningcode::clamped, r.name.data(), given, value, r.lo, r.hi});
  }
  return kExitOk;
}

void printoptionhelp(zub::programkind program) {
  for (const zub::optionrow& r : zub::optiontable()) {
    // An empty help text means the option is not listed for this program.
    std::string_view help = program == zub::programkind::coder ? r.coder : r.decoder;
    if (help.empty()) continue;
    char word[40];
    if (r.kind == zub::optionkind::text)
      std::snprintf(word, sizeof word, "--%.*s=", static_cast<int>(r.name.size()), r.name.data());
    else
      std::snprintf(word, sizeof word, "--%.*s=%g", static_cast<int>(r.name.size()), r.name.data(),
                    r.fallback);
    std::string_view line = help.substr(0, help.find('\n'));
    std::printf("   %-15s %.*s\n", word, static_cast<int>(line.size()), line.data());
    // Each turn drops the line just printed and its line break. With "ab\ncd" the first line has 2
    // of 5 characters, so 3 are removed and "cd" is printed; it then fills the whole rest and the
    // loop ends.
    while (line.size() < help.size()) {
      help.remove_prefix(line.size() + 1);
      line = help.substr(0, help.find('\n'));
      std::printf("   %-15s %.*s\n", "", static_cast<int>(line.size()), line.data());
    }
  }
  std::printf("   %-15s %s\n", "--help, -h", "This help");
  std::printf("   %-15s %s\n", "--version", "The version");
}

void printhelp(const std::string& program, std::span<const char* const> banner, const char* title,
               std::span<const char* const> about, const char* files,
               std::span<const char* const> arguments, zub::programkind which,
               std::span<const char* const> closing) {
  // getfilename gives the offset where the base name starts.
  const std::string base = program.substr(zub::getfilename(program));
  std::printf("\n");
  for (const char* line : banner) std::printf("  %s\n", line);
  std::printf("\n  === %s v%s ===\n\n", title, kVersion);
  for (const char* line : about) std::printf("  %s\n", line);
  std::printf("\n  Usage:\n   %s %s [params]\n\n  Arguments:\n", base.c_str(), files);
  for (const char* line : arguments) std::printf("   %s\n", line);
  std::printf("\n  Optional parameters and default values:\n");
  printoptionhelp(which);
  std::printf("\n");
  for (const char* line : closing) std::printf("  %s\n", line);
  std::printf("\n");
}

// The result is message's 0, not an exit status; a caller that must fail has to say so itself.
int statuserror(const char* what, const std::string& name, zub::zubstatus status) {
  return message("Error: could not %s %s: %s.\n", what, name.c_str(), zub::statusreason(status));
}

int statuserror(const char* what, const std::string& name, const zub::zubdiagnosis& why) {
  return message("Error: could not %s %s: %s.\n", what, name.c_str(),
                 zub::diagnosiswords(why, "--").c_str());
}

int warn(const zub::zubwarning& w) {
  return message("Warning: %s.\n", zub::warningwords(w, "--").c_str());
}

int runsets(const std::optional<std::string>& indlist, const std::vector<std::string>& given,
            size_t shown, const std::function<bool(const std::vector<std::string>&)>& work) {
  // A single set runs on the names as given, without printing one.
  if (!indlist) return work(given) ? kExitOk : kExitFailed;
  int failed = 0;
  zub::strnumforeach(*indlist, [&](uint32_t index) {
    std::vector<std::string> names = given;
    bool fits = true;
    // The && stops numbering at the first name that does not fit, so a set gives one such error
    // and its work is skipped.
    for (std::string& name : names) fits = fits && numbername(name, index);
    std::printf("%s\n", names[shown].c_str());
    if (!fits || !work(names)) ++failed;
  });
  if (failed != 0) message("Error: %d of the batch's files failed.\n", failed);
  return failed == 0 ? kExitOk : kExitFailed;
}

bool numbername(std::string& name, uint32_t index) {
  if (!zub::getfileindex(name)) return true;
  // The bound keeps the cast to int from changing the number: 2147483647 is still tried,
  // 2147483648 goes straight to the error.
  if (index <= 0x7fffffffu && zub::replacefileindex(name, static_cast<int>(index)) == 0)
    return true;
  message("Error: index %u does not fit the numbered field of %s.\n", index, name.c_str());
  return false;
}

namespace {

// The temporaries of the set being written, for the signal handler, which may not
// allocate: fixed slots, each filled (with the signals held back) before its file is
// created and emptied once the set is committed or abandoned.
constexpr int kSlots = 16;
// path counts only while used is set; used has the type a signal handler may read while the
// program writes it.
struct slot {
  char path[4096];
  volatile std::sig_atomic_t used;
};
slot temporaries[kSlots];
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removetemporaries(int sig) {
  for (slot& s : temporaries)
    if (s.used) unlink(s.path);
  // Then end as the signal would have, so that the caller sees it in the status.
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one stays pending and ends the
  // program once the handler returns.
  raise(sig);
}

// The ending signals held back for the life of the object.
class heldsignals {
 public:
  // The previous mask is saved and later restored, rather than the signals simply unblocked, so an
  // object made inside another's life leaves them blocked until the outer one goes.
  heldsignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEnding) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~heldsignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  heldsignals(const heldsignals&) = delete;
  heldsignals& operator=(const heldsignals&) = delete;

 private:
  sigset_t old_;
};

// Clears the marks only; no file is removed. The caller holds the signals back meanwhile.
void forgettemporaries() {
  for (slot& s : temporaries) s.used = 0;
}

void installremoval() {
  static bool installed = false;
  // The handlers are installed once and stay for the rest of the run; with no slot in use they
  // merely end the program.
  if (installed) return;
  installed = true;
  for (int sig : kEnding) {
    struct sigaction now {};
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = removetemporaries;
    sigemptyset(&act.sa_mask);
    // All three are blocked during the handler, so a second signal cannot interrupt the removal.
    for (int other : kEnding) sigaddset(&act.sa_mask, other);
    sigaction(sig, &act, nullptr);
  }
}

}  // namespace

void signalcleanup::hold(const std::string& name) {
  heldsignals held;
  // A path of 4096 bytes or more has no room for its final null and is not registered; nor is a
  // name that comes when all 16 slots are in use.
  if (name.size() >= sizeof temporaries[0].path) return;
  for (slot& s : temporaries) {
    if (s.used) continue;
    std::memcpy(s.path, name.c_str(), name.size() + 1);
    s.used = 1;
    break;
  }
}

signalcleanup::signalcleanup() { installremoval(); }

signalcleanup::~signalcleanup() {
  heldsignals held;
  forgettemporaries();
}

// A signal that arrives during f is delivered when the mask is restored, after f has returned or
// thrown.
int signalcleanup::held(const std::function<int()>& f) {
  heldsignals held;
  return f();
}

}  // namespace cli
