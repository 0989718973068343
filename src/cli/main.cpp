// qbox: the command-line tool over the Quillbox core.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"

namespace {

std::filesystem::path executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// The commands whose first word is `group` ("card"), or all of them for an empty group.
void printOverview(FILE* out, const std::string& group = {}) {
    if (group.empty())
        std::fprintf(out, "Usage: qbox COMMAND [ARGS...]\n\nThe command-line companion of the QTX-212 voice recorder.\n\nCommands:\n");
    else
        std::fprintf(out, "Usage: qbox %s COMMAND [ARGS...]\n\nCommands:\n", group.c_str());
    for (const auto& make : qbox::cli::commandRegistry()) {
        auto c = make();
        if (!group.empty() && !c->name().starts_with(group + " ")) continue;
        std::fprintf(out, "  %-16.*s %.*s\n", int(c->name().size()), c->name().data(), int(c->summary().size()),
                     c->summary().data());
    }
    std::fprintf(out, "\nRun 'qbox COMMAND --help' for the options of a command.\n");
}

bool isGroup(const std::string& word) {
    for (const auto& make : qbox::cli::commandRegistry())
        if (make()->name().starts_with(word + " ")) return true;
    return false;
}

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

}  // namespace

int main(int argc, char** argv) {
    using namespace qbox::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || isHelp(args[0])) {
        printOverview(args.empty() ? stderr : stdout);
        return args.empty() ? ExitUsage : ExitOk;
    }

    // The longest command name whose words match the start of the arguments wins.
    std::unique_ptr<Command> best;
    size_t bestWords = 0;
    for (const auto& make : commandRegistry()) {
        auto c = make();
        std::vector<std::string> words;
        std::string name(c->name());
        for (size_t pos = 0; pos <= name.size();) {
            const size_t sp = std::min(name.find(' ', pos), name.size());
            words.push_back(name.substr(pos, sp - pos));
            pos = sp + 1;
        }
        if (words.size() > args.size() || words.size() <= bestWords) continue;
        if (std::equal(words.begin(), words.end(), args.begin())) {
            bestWords = words.size();
            best = std::move(c);
        }
    }
    if (!best) {
        // A group word alone ("qbox card") or with --help lists the group's commands.
        if (isGroup(args[0])) {
            if (args.size() >= 2 && isHelp(args[1])) {
                printOverview(stdout, args[0]);
                return ExitOk;
            }
            if (args.size() >= 2) printError("unknown command: " + args[0] + " " + args[1]);
            printOverview(stderr, args[0]);
            return ExitUsage;
        }
        printError("unknown command: " + args[0]);
        printOverview(stderr);
        return ExitUsage;
    }
    std::vector<std::string> rest(args.begin() + long(bestWords), args.end());
    for (const auto& a : rest)
        if (a == "--help" || a == "-h") {
            std::fwrite(best->help().data(), 1, best->help().size(), stdout);
            return ExitOk;
        }

    Context ctx;
    ctx.catalogue = qbox::Catalogue::find(executableDir());
    // Without a usable catalogue the messages below would be empty: say why, once, up front.
    // `version` shows the same in its report.
    if (best->name() != "version")
        for (const auto& line : ctx.catalogue.warnings()) printError("warning: " + line);
    ctx.stderrIsTty = isatty(STDERR_FILENO) != 0;
    ctx.stdinIsTty = isatty(STDIN_FILENO) != 0;
    try {
        return best->run(ctx, rest);
    } catch (const UsageError& e) {
        printError(e.message);
        std::fwrite(best->help().data(), 1, best->help().size(), stderr);
        return ExitUsage;
    } catch (const std::exception& e) {
        printError(e.what());
        return ExitFailed;
    }
}
