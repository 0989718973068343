#pragma once
// Runs the real qbox program for command tests: arguments as one shell-quoted string, no
// terminal (stdin from /dev/null), stdout and stderr captured.

#include <filesystem>
#include <string>

namespace qbox::test {

struct CliRun {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out, err;
};

// `args` goes to the shell as it stands; `scratch` holds the captured output files.
CliRun runQbox(const std::string& args, const std::filesystem::path& scratch);
// A path quoted for the shell.
std::string quoted(const std::filesystem::path& p);

}  // namespace qbox::test
