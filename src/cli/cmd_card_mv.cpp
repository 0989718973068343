// qbox card mv: moves card files to the end of another folder.

#include <algorithm>
#include <cstdio>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardMvCommand : public Command {
public:
    std::string_view name() const override { return "card mv"; }
    std::string_view summary() const override { return "move card files to another folder"; }
    std::string_view help() const override {
        return "Usage: qbox card mv IMAGE A|B|C|D N... TARGET\n"
               "\n"
               "Moves the card files with the numbers N (as `qbox card ls` shows them) to the end of\n"
               "the folder TARGET (A, B, C or D, not their own), keeping their order. No data moves:\n"
               "only the folders' records change. A folder holds at most 99 files; when TARGET fills\n"
               "up, the files moved so far stay moved. Prints one line per file moved.\n"
               "The card is mounted first, finishing any job that was cut short; when that job changed\n"
               "the folder, the numbers may name other files now, and nothing more is done (exit 1).\n"
               "\n"
               "Exit status: 0 all moved, 1 refused or failed, 2 a usage error.\n";
    }

    // Every dash-prefixed word is refused, because this command has no options.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        for (const auto& a : args)
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
        // Needs at least the image, the folder, one number and the target.
        if (args.size() < 4)
            throw UsageError{args.empty() ? "no image given" : "a folder, at least one file number and a target folder"};
        const int folder = parseFolder(args[1]);
        // The last argument is always the target, and the numbers lie between it and the folder
        // letter.
        const int target = parseFolder(args.back());
        if (target == folder) throw UsageError{"the files are in folder " + args.back() + " already"};
        std::vector<unsigned long> numbers = parseFileNumbers({args.begin() + 2, args.end() - 1});
        // Numbers are sorted so the files are taken in folder order, whatever order they were
        // typed in.
        std::sort(numbers.begin(), numbers.end());

        CardSession session(ctx, args[0]);
        if (!session.openForJob(false, folder)) return ExitFailed;
        FlashCard& card = session.card();
        const auto positions = positionsInFolder(numbers, folder, card.FlashFolderFiles[size_t(folder)].size());
        if (!positions) return ExitFailed;
        // The chosen entries are copied before the move, because the move changes both folder
        // lists.
        std::vector<tFLASHFILEINFO> chosen;
        for (int p : *positions) chosen.push_back(card.FlashFolderFiles[size_t(folder)][size_t(p)]);
        // ok can be false after some files have moved, for example once the target fills up.
        const bool ok = card.MoveFlashFilesToFolder(folder, *positions, target);

        const auto& to = card.FlashFolderFiles[size_t(target)];
        bool moved = false;
        // Each chosen file is found in the target by FirstBlock, and its new number is its index
        // plus one. A file not found there was not moved and gets no line.
        for (size_t i = 0; i < chosen.size(); ++i) {
            const auto it = std::find_if(to.begin(), to.end(),
                                         [&](const tFLASHFILEINFO& f) { return f.FirstBlock == chosen[i].FirstBlock; });
            if (it == to.end()) continue;
            moved = true;
            std::printf("%s -> %s\n", fileLabel(folder, numbers[i]).c_str(),
                        fileLabel(target, size_t(it - to.begin() + 1)).c_str());
        }
        std::fflush(stdout);
        // The moved flag lets the session tell a partial move from one that changed nothing.
        return session.finish(ok, moved);
    }
};
QBOX_REGISTER_COMMAND(CardMvCommand);

}  // namespace
}  // namespace qbox::cli
