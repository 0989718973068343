#pragma once
// The qbox command base: one command per file, each registering itself with QBOX_REGISTER_COMMAND.
// Exit codes follow disk-image tools: 0 success, 1 a refused or failed operation (the catalogue's
// message on stderr), 2 a usage error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/catalogue.h"

namespace qbox::cli {

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

struct Context {
    Catalogue catalogue;
    bool stderrIsTty = false;
    bool stdinIsTty = false;
};

class Command {
public:
    virtual ~Command() = default;
    // Words that select the command, e.g. "card ls" or "convert".
    virtual std::string_view name() const = 0;
    // One line for the command overview.
    virtual std::string_view summary() const = 0;
    // The full --help text (usage line and options).
    virtual std::string_view help() const = 0;
    // args: everything after the command's words. Returns the exit code.
    virtual int run(Context& ctx, const std::vector<std::string>& args) = 0;
};

using CommandFactory = std::function<std::unique_ptr<Command>()>;
std::vector<CommandFactory>& commandRegistry();

struct CommandRegistrar {
    explicit CommandRegistrar(CommandFactory f) { commandRegistry().push_back(std::move(f)); }
};

#define QBOX_REGISTER_COMMAND(Type) \
    static const ::qbox::cli::CommandRegistrar qboxRegistrar##Type([] { return std::make_unique<Type>(); })

// Thrown by argument parsing; main prints the message and the command's usage and exits 2.
struct UsageError {
    std::string message;
};

// Small helpers for parsing arguments.
// Parses a number given in decimal or as 0x.. hex; throws UsageError when it is not one.
unsigned long parseNumber(std::string_view text, std::string_view what);
// Parses a folder letter A-D (either case) to 1..4; throws UsageError otherwise.
int parseFolder(std::string_view text);
// Prints "qbox: <text>" on stderr, as terminalText.
void printError(std::string_view text);
// Text as it may go to a terminal: control characters (C0, DEL and C1) and bytes that are not
// UTF-8 become escapes ("\x1b", "\u009b"), so that a name from a card or a folder can neither
// move the cursor nor send the terminal a command.
std::string terminalText(std::string_view text);

}  // namespace qbox::cli
