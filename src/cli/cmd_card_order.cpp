// qbox card order: moves one file to another position within its folder.

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardOrderCommand : public Command {
public:
    std::string_view name() const override { return "card order"; }
    std::string_view summary() const override { return "move a card file to another position in its folder"; }
    std::string_view help() const override {
        return "Usage: qbox card order IMAGE A|B|C|D FROM TO\n"
               "\n"
               "Moves file number FROM of the folder to position TO (1 is the first); the files between\n"
               "move one place. A file's position is its number on the recorder.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 moved, 1 no such file, 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        for (const auto& a : args)
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
        if (args.size() != 4) throw UsageError{"usage: IMAGE FOLDER FROM TO"};
        const int folder = parseFolder(args[1]);
        const std::vector<int> numbers = parseFileNumbers({args[2], args[3]});

        CardSession session(ctx, args[0]);
        if (session.open(true) != FlashCard::ConnectResult::Mounted) return ExitFailed;
        FlashCard& card = session.card();
        const auto positions = positionsInFolder(numbers, folder, card.FlashFolderFiles[folder].size());
        if (!positions) return ExitFailed;
        const int from = (*positions)[0], to = (*positions)[1];
        if (from < to) card.DownFlashFileIndex(card.FAT0Info, folder, from, to);
        else if (to < from) card.UpFlashFileIndex(card.FAT0Info, folder, from, to);
        return session.ui().reportedFailure() ? ExitFailed : ExitOk;
    }
};
QBOX_REGISTER_COMMAND(CardOrderCommand);

}  // namespace
}  // namespace qbox::cli
