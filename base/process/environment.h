// Environment lists for child processes: "KEY=value" entries where, as in a
// shell, a later entry for the same key overrides an earlier one. Callers
// append their overrides to the application's environment:
//
//   std::vector<std::string> env = base::Environ();
//   env.push_back("PATH=" + tool_path);
//   env.push_back("NO_COLOR=1");
//   cmd.env = base::DedupEnv(std::move(env));  // the runner dedups anyway
//
// Thread-safety: the functions are free of shared state, but Environ() reads
// the process environment, which a concurrent setenv() must not change.
#ifndef BASE_PROCESS_ENVIRONMENT_H_
#define BASE_PROCESS_ENVIRONMENT_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A copy of the application's own environment.
std::vector<std::string> Environ();

// env with every key kept once, holding its last value, at the place of its
// last entry. Entries without "=" are kept as they are; empty ones dropped.
std::vector<std::string> DedupEnv(std::vector<std::string> env);

// DedupEnv of env followed by overrides.
std::vector<std::string> MergeEnv(std::vector<std::string> env,
                                  std::span<const std::string> overrides);

// The value the last entry for key gives, as the child would see it.
std::optional<std::string> EnvValue(std::span<const std::string> env, std::string_view key);

}  // namespace base

#endif  // BASE_PROCESS_ENVIRONMENT_H_
