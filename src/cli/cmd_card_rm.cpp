// qbox card rm: deletes files from a card folder.

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardRmCommand : public Command {
public:
    std::string_view name() const override { return "card rm"; }
    std::string_view summary() const override { return "delete files from a card folder"; }
    std::string_view help() const override {
        return "Usage: qbox card rm IMAGE A|B|C|D N... [--yes]\n"
               "\n"
               "Deletes files of the folder by number (1 is the folder's first file), the last number\n"
               "first, after one question: asked on a terminal, taken as no without one, or answered\n"
               "by --yes. A file protected against erasing (E.P. \"P\") is reported and kept. The files\n"
               "after a deleted one move up: their numbers change. Each deletion is journalled.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 deleted, 1 not confirmed or a file was kept, 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::vector<std::string> positional;
        bool yes = false;
        for (const auto& a : args) {
            if (a == "--yes") yes = true;
            else if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
            else positional.push_back(a);
        }
        if (positional.size() < 3) throw UsageError{positional.size() < 2 ? "no image and folder given" : "no file number given"};
        const int folder = parseFolder(positional[1]);
        const std::vector<int> numbers = parseFileNumbers({positional.begin() + 2, positional.end()});

        CardSession session(ctx, positional[0], yes);
        if (session.open(true) != FlashCard::ConnectResult::Mounted) return ExitFailed;
        const auto positions = positionsInFolder(numbers, folder, session.card().FlashFolderFiles[folder].size());
        if (!positions) return ExitFailed;
        const bool ok = session.card().DeleteFlashFile(folder, *positions);
        return ok && !session.ui().reportedFailure() ? ExitOk : ExitFailed;
    }
};
QBOX_REGISTER_COMMAND(CardRmCommand);

}  // namespace
}  // namespace qbox::cli
