// qbox card mv: moves files to the end of another card folder.

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardMvCommand : public Command {
public:
    std::string_view name() const override { return "card mv"; }
    std::string_view summary() const override { return "move card files to the end of another folder"; }
    std::string_view help() const override {
        return "Usage: qbox card mv IMAGE A|B|C|D N... TARGET\n"
               "\n"
               "Moves files of the folder, by number (1 is the folder's first file), to the end of the\n"
               "folder TARGET (A, B, C or D), keeping their order. No data moves on the card: only the\n"
               "folder records change. A folder holds at most 99 files; the move stops there.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 moved, 1 the target folder filled up, 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        for (const auto& a : args)
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
        if (args.size() < 4) throw UsageError{"usage: IMAGE FOLDER N... TARGET"};
        const int folder = parseFolder(args[1]);
        const int target = parseFolder(args.back());
        if (target == folder) throw UsageError{"the target folder is the folder the files are in"};
        const std::vector<int> numbers = parseFileNumbers({args.begin() + 2, args.end() - 1});

        CardSession session(ctx, args[0]);
        if (session.open(true) != FlashCard::ConnectResult::Mounted) return ExitFailed;
        const auto positions = positionsInFolder(numbers, folder, session.card().FlashFolderFiles[folder].size());
        if (!positions) return ExitFailed;
        const bool ok = session.card().MoveFlashFilesToFolder(folder, *positions, target);
        return ok && !session.ui().reportedFailure() ? ExitOk : ExitFailed;
    }
};
QBOX_REGISTER_COMMAND(CardMvCommand);

}  // namespace
}  // namespace qbox::cli
