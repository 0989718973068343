/*
 * Implements "qbox version", which prints the version, the catalogue in use and its size, the
 * catalogue files that were passed over with their reasons, and the folders searched. QBOX_VERSION
 * can be set at build time and defaults to "0.1".
 */
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "share_folders.h"

#ifndef QBOX_VERSION
#define QBOX_VERSION "0.1"
#endif

namespace qbox::cli {
namespace {

// Resolves the running program through /proc/self/exe. If the link cannot be read it returns an
// empty path, which is then handed to Catalogue::searchPath.
std::filesystem::path executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

class VersionCommand : public Command {
public:
    std::string_view name() const override { return "version"; }
    std::string_view summary() const override { return "print the version and which catalogue is used"; }
    std::string_view help() const override {
        return "Usage: qbox version\n"
               "Prints the version, the message catalogue in use and the folders searched for it, in\n"
               "order: beside the program, the user's own (~/.config/quillbox, or\n"
               "$XDG_CONFIG_HOME/quillbox), then the installed data folders. A file of the catalogue's\n"
               "name that cannot be read or holds no texts is listed as ignored, and the next one used.\n";
    }
    int run(Context& ctx, const std::vector<std::string>& args) override {
        // Any argument is a usage error, so exit 2 with the help text.
        if (!args.empty()) throw UsageError{"version takes no arguments"};
        std::printf("qbox %s\ncatalogue: %s\n", QBOX_VERSION,
                    ctx.catalogue.loaded() ? ctx.catalogue.path().c_str() : "(none)");
        if (ctx.catalogue.loaded())
            std::printf("  %zu texts, Charset %d (%s)\n", ctx.catalogue.size(), ctx.catalogue.charset(),
                        ctx.catalogue.codePage());
        // Each passed-over path goes through terminalText, so a control character in a file name
        // cannot act on the terminal.
        for (const auto& p : ctx.catalogue.passedOver())
            std::printf("ignored: %s (%s)\n", terminalText(p.path.string()).c_str(), p.reason.c_str());
        std::printf("searched:\n");
        for (const auto& dir : Catalogue::searchPath(executableDir())) std::printf("  %s\n", dir.c_str());
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(VersionCommand);

}  // namespace
}  // namespace qbox::cli
