#include "command.h"

#include <cstdio>

namespace qbox::cli {
namespace {

class VersionCommand : public Command {
public:
    std::string_view name() const override { return "version"; }
    std::string_view summary() const override { return "print the version and where the catalogue was found"; }
    std::string_view help() const override { return "Usage: qbox version\n"; }
    int run(Context& ctx, const std::vector<std::string>& args) override {
        if (!args.empty()) throw UsageError{"version takes no arguments"};
        std::printf("qbox 0.1\ncatalogue: %s\n", ctx.catalogue.loaded() ? ctx.catalogue.path().c_str() : "(none)");
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(VersionCommand);

}  // namespace
}  // namespace qbox::cli
