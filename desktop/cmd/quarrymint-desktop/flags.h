// Command-line flags read the way the companion tool and the installers
// expect of every Quarrymint program: each flag written with one or two
// leading dashes, a value as "-flag=value" or "-flag value", a switch on by
// naming it and set only through "=" ("-open=false"); parsing stops at the
// first argument that is not a flag, and at "--", which is dropped.
//
//   FlagSet flags("quarrymint-desktop");
//   bool* open = flags.Bool("open", false, "show the window at launch");
//   int* width = flags.Int("width", 980, "window width");
//   base::Expected<> ok = flags.Parse(args);
//   if (!ok && base::Is(ok.error(), ErrHelp)) { Print(flags.Usage()); return 0; }
//   if (!ok) { Print(ok.error().Text() + "\n" + flags.Usage()); return 2; }
//   if (flags.IsSet("width")) ...;          // given on the command line
//   for (const std::string& arg : flags.Args()) ...;  // what was left
//
// Thread-safety: none; one thread defines, parses and reads a FlagSet.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_FLAGS_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_FLAGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::quarrymint_desktop {

// "-h", "-help" or "--help" was given and no flag of that name is defined.
inline const base::Error ErrHelp{"flag: help requested"};

class FlagSet {
 public:
  // name heads the usage text ("Usage of <name>:").
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each defines a flag and returns where its value lives; the pointer stays
  // valid as long as the FlagSet.
  // REQUIRES: name is not empty, does not begin with "-", holds no "=", and
  // is defined once.
  bool* Bool(std::string name, bool value, std::string usage);
  int* Int(std::string name, int value, std::string usage);
  std::string* String(std::string name, std::string value, std::string usage);

  // Parses args (without the program name). Errors carry the parser's own
  // sentence, such as "flag provided but not defined: -x"; ErrHelp for a
  // help request. A flag given twice keeps the last value.
  base::Expected<> Parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the flag was given on the command line (whatever its value).
  bool IsSet(std::string_view name) const { return set_.contains(std::string(name)); }

  // "Usage of <name>:" and one entry per flag in name order.
  std::string Usage() const;
  // Just the entries.
  std::string Defaults() const;

 private:
  enum class Kind { kBool, kInt, kString };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string default_text;
    bool* b = nullptr;
    int* i = nullptr;
    std::string* s = nullptr;
  };
  Flag& define(std::string name, Kind kind, std::string usage, std::string default_text);
  base::Expected<> set(const std::string& name, Flag& flag, const std::string& value);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::unique_ptr<bool>> bools_;
  std::vector<std::unique_ptr<int>> ints_;
  std::vector<std::unique_ptr<std::string>> strings_;
  std::set<std::string> set_;
  std::vector<std::string> args_;
};

// s as a whole number the way an integer flag reads it: an optional sign,
// then decimal, or hexadecimal, octal or binary after 0x, 0o (or a bare
// leading 0) or 0b, with underscores allowed between digits ("1_000").
// Fails with "parse error" or "value out of range" (outside int).
base::Expected<int> parseFlagInt(std::string_view s);

// The switch words: 1, t, T, TRUE, true, True and their false forms.
base::Expected<bool> parseFlagBool(std::string_view s);

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_FLAGS_H_
