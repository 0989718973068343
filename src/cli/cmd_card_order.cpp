// qbox card order: moves one card file to another position in its folder.

#include <cstdio>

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
               "Moves file FROM of the folder to position TO (numbers as `qbox card ls` shows them);\n"
               "the files in between move one place to make room. A file's position is its number\n"
               "on the recorder. No data moves: only the folder's record changes.\n"
               "The card is mounted first, finishing any job that was cut short; when that job changed\n"
               "the folder, the numbers may name other files now, and nothing more is done (exit 1).\n"
               "\n"
               "Exit status: 0 moved (or FROM equals TO), 1 refused or failed, 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        for (const auto& a : args)
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
        if (args.size() != 4) throw UsageError{args.empty() ? "no image given" : "a folder and two file numbers"};
        const int folder = parseFolder(args[1]);
        // Each number is parsed on its own, and the single value is taken.
        const unsigned long fromNumber = parseFileNumbers({args[2]}).front();
        const unsigned long toNumber = parseFileNumbers({args[3]}).front();

        CardSession session(ctx, args[0]);
        if (!session.openForJob(false, folder)) return ExitFailed;
        FlashCard& card = session.card();
        // Both numbers are only checked against the folder's file count; the positions that come
        // back are not used.
        if (!positionsInFolder({fromNumber, toNumber}, folder, card.FlashFolderFiles[size_t(folder)].size()))
            return ExitFailed;
        const int from = int(fromNumber), to = int(toNumber);
        // When both numbers are the same, nothing is written and the command returns before
        // session.finish.
        if (from == to) return ExitOk;
        // Indices are 0-based. "order A 5 2" calls UpFlashFileIndex with 4 and 1; moving to a
        // later place uses DownFlashFileIndex.
        if (to < from) card.UpFlashFileIndex(card.FAT0Info, folder, from - 1, to - 1);
        else card.DownFlashFileIndex(card.FAT0Info, folder, from - 1, to - 1);
        // A reorder whose write-back failed was reported and undone in memory.
        if (!session.ui().reportedFailure())
            std::printf("%s -> %s\n", fileLabel(folder, size_t(from)).c_str(), fileLabel(folder, size_t(to)).c_str());
        std::fflush(stdout);
        // true is passed regardless, because a failed write-back is only seen through
        // reportedFailure above.
        return session.finish(true);
    }
};
QBOX_REGISTER_COMMAND(CardOrderCommand);

}  // namespace
}  // namespace qbox::cli
