/*
 * Runs the qbox program through the shell with stdout and stderr sent to two files in the scratch
 * folder, then returns the exit status and both files' contents.
 */
#include "support/qbox_cli.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qbox::test {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string quoted(const std::filesystem::path& p) {
    std::string q = "'";
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so a'b becomes
    // 'a'\''b' and any path stays one shell word.
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CliRun runQbox(const std::string& args, const std::filesystem::path& scratch) {
    const auto out = scratch / "qbox.out", err = scratch / "qbox.err";
    const std::string cmd = std::string(QBOX_CLI_PATH) + " " + args + " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
    const int w = std::system(cmd.c_str());
    CliRun r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

}  // namespace qbox::test
