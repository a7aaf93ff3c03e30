// Runs a program to its end with its standard output and error kept apart,
// in a working folder of the test's choosing, for the tests of the
// programs' command lines and the README's examples.
#ifndef SORVIK_TESTS_SYSTEM_PROGRAM_RUN_H_
#define SORVIK_TESTS_SYSTEM_PROGRAM_RUN_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sorvik::test {

struct ProgramRun {
  std::optional<int> exitCode;  // nullopt when it did not end in time (it was killed)
  std::string out;              // standard output
  std::string err;              // standard error
};

// Runs `program` with `args` in the folder `cwd`, its standard input empty;
// `extraEnv` entries replace inherited ones of the same name.
ProgramRun RunIn(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv = {},
                 std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_SYSTEM_PROGRAM_RUN_H_
