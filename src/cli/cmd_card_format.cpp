// qbox card format: formats a card for the recorder.

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardFormatCommand : public Command {
public:
    std::string_view name() const override { return "card format"; }
    std::string_view summary() const override { return "format a card for the recorder (erases every file)"; }
    std::string_view help() const override {
        return "Usage: qbox card format IMAGE [--yes]\n"
               "\n"
               "Formats the card after one question (asked on a terminal, taken as no without one, or\n"
               "answered by --yes): every data block is tested with a write-and-read pattern, blocks\n"
               "that fail are listed as bad, and a fresh, empty index is written. A card that already\n"
               "carries the recorder's index keeps its recorder settings; any other card gets the\n"
               "defaults. The format is journalled: one cut short runs again at the next mount.\n"
               "\n"
               "Exit status: 0 formatted, 1 not confirmed or the card cannot be used, 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::vector<std::string> positional;
        bool yes = false;
        for (const auto& a : args) {
            if (a == "--yes") yes = true;
            else if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
            else positional.push_back(a);
        }
        if (positional.size() != 1) throw UsageError{positional.empty() ? "no image given" : "one image only"};

        CardSession session(ctx, positional[0], yes);
        const auto result = session.open(true);
        if (!result) return ExitFailed;
        // A card without the recorder's index can be formatted; one of another model cannot.
        if (!session.card().LedUSBConnect) return ExitFailed;
        return session.card().PreFlashFormat() ? ExitOk : ExitFailed;
    }
};
QBOX_REGISTER_COMMAND(CardFormatCommand);

}  // namespace
}  // namespace qbox::cli
