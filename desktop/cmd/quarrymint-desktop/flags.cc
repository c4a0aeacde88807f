/*
 * Turns command-line arguments into typed values owned by a FlagSet. Bool, Int and String allocate
 * a value, register it through define and return its address; Parse then splits an argument into
 * name and text, finds the name in flags_ and passes the text to set. That converts it with
 * parseFlagBool or parseFlagInt, writes through the stored pointer and records the name for IsSet.
 * Flags have to be defined before Parse, which refuses unknown names. The first failure ends
 * parsing, with the values of earlier flags already written. Usage and Defaults print from the
 * same map.
 */
#include "desktop/cmd/quarrymint-desktop/flags.h"

#include <fmt/format.h>

#include <climits>
#include <utility>

#include "base/gotext/quote.h"

namespace qm::quarrymint_desktop {
namespace {

const base::Error errParse{"parse error"};
const base::Error errRange{"value out of range"};

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds any base parseFlagInt picks, so its d >= base test also refuses characters that are
  // no digit at all.
  return 99;
}

// Underscores may only separate digits (a base prefix counts as one).
bool underscoreOK(std::string_view s) {
  // saw holds the kind of the last character: '^' for the start, '0' for a digit, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 lowercases an ASCII letter, so 0X and 0x take the same path.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      // Counting the prefix as a digit lets "0x_1f" through, while "_1" fails because saw is still
      // '^'.
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

base::Expected<int> parseFlagInt(std::string_view s) {
  // The digit loop skips underscores, and the sign and prefix are cut off before it, so
  // underscoreOK needs the untouched text to judge their places.
  const std::string_view whole = s;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(errParse);
  int base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. Plain "0x" therefore falls to octal, where
    // 'x' is refused as a digit.
    const char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      // Dropping the leading 0 leaves nothing of "0", so the loop does not run and the result is
      // 0.
      s.remove_prefix(1);
    }
  }
  long long value = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return std::unexpected(errParse);
    value = value * base + d;
    // One past INT_MAX is let through here because the sign is not applied yet: 2147483648 is
    // valid with a minus and refused below without one. Checking after each digit also keeps value
    // far from overflowing long long.
    if (value > static_cast<long long>(INT_MAX) + 1) return std::unexpected(errRange);
  }
  if (underscores && !underscoreOK(whole)) return std::unexpected(errParse);
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::unexpected(errRange);
  return static_cast<int>(value);
}

base::Expected<bool> parseFlagBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::unexpected(errParse);
}

FlagSet::Flag& FlagSet::define(std::string name, Kind kind, std::string usage,
                               std::string default_text) {
  // References to map elements survive later insertions, so the caller can fill in the value
  // pointer after this returns.
  Flag& f = flags_[std::move(name)];
  f.kind = kind;
  f.usage = std::move(usage);
  f.default_text = std::move(default_text);
  return f;
}

bool* FlagSet::Bool(std::string name, bool value, std::string usage) {
  // The vector may move its unique_ptrs as it grows, but the bool itself stays put, which keeps
  // the returned pointer valid.
  bools_.push_back(std::make_unique<bool>(value));
  Flag& f = define(std::move(name), Kind::kBool, std::move(usage), value ? "true" : "false");
  f.b = bools_.back().get();
  return f.b;
}

int* FlagSet::Int(std::string name, int value, std::string usage) {
  ints_.push_back(std::make_unique<int>(value));
  Flag& f = define(std::move(name), Kind::kInt, std::move(usage), std::to_string(value));
  f.i = ints_.back().get();
  return f.i;
}

std::string* FlagSet::String(std::string name, std::string value, std::string usage) {
  // The value is copied here and moved only on the next line, where it becomes the default text.
  strings_.push_back(std::make_unique<std::string>(value));
  Flag& f = define(std::move(name), Kind::kString, std::move(usage), std::move(value));
  f.s = strings_.back().get();
  return f.s;
}

base::Expected<> FlagSet::set(const std::string& name, Flag& flag, const std::string& value) {
  switch (flag.kind) {
    case Kind::kBool: {
      auto b = parseFlagBool(value);
      if (!b) {
        return base::Fail(fmt::format("invalid boolean value {} for -{}: {}", base::Quote(value),
                                      name, b.error().Text()));
      }
      *flag.b = *b;
      break;
    }
    case Kind::kInt: {
      auto i = parseFlagInt(value);
      if (!i) {
        return base::Fail(fmt::format("invalid value {} for flag -{}: {}", base::Quote(value), name,
                                      i.error().Text()));
      }
      *flag.i = *i;
      break;
    }
    case Kind::kString:
      *flag.s = value;
      break;
  }
  // Reached only after a successful conversion, so a refused value neither changes the variable
  // nor marks the flag as given.
  set_.insert(name);
  return {};
}

base::Expected<> FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  size_t at = 0;
  while (at < args.size()) {
    const std::string& s = args[at];
    // A lone "-", an empty string or a plain word ends the flags and stays among the leftover
    // arguments.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++at;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return base::Fail("bad flag syntax: " + s);
    }
    ++at;
    bool has_value = false;
    std::string value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      // The value is copied out before name is cut at the first '='; with "-eval=a=b" it is "a=b".
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Checked only after the lookup fails, so a program can define its own help flag.
      if (name == "help" || name == "h") return std::unexpected(ErrHelp);
      return base::Fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    if (flag.kind == Kind::kBool) {
      // A switch does not consume the next argument: "-open false" turns open on and leaves
      // "false" over.
      if (!has_value) value = "true";
    } else if (!has_value) {
      if (at >= args.size()) return base::Fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, so "-eval -open" sets eval to "-open".
      value = args[at++];
    }
    if (auto ok = set(name, flag, value); !ok) return ok;
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  return {};
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    if (flag.kind == Kind::kInt) line += " int";
    if (flag.kind == Kind::kString) line += " string";
    // A one-letter switch keeps its usage on its own line's end.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line.push_back(c);
      }
    }
    // Defaults of false, 0 and empty text are left out of the entry.
    const bool zero = flag.kind == Kind::kBool  ? flag.default_text == "false"
                      : flag.kind == Kind::kInt ? flag.default_text == "0"
                                                : flag.default_text.empty();
    if (!zero) {
      line += flag.kind == Kind::kString ? " (default " + base::Quote(flag.default_text) + ")"
                                         : " (default " + flag.default_text + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::string FlagSet::Usage() const {
  return (name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n") + Defaults();
}

}  // namespace qm::quarrymint_desktop
