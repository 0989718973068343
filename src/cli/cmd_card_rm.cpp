// qbox card rm: deletes card files, after asking.

#include <algorithm>
#include <cstdio>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

// Registered under the two-word name "card rm". run parses the words, mounts through CardSession,
// deletes through FlashCard, and prints one line for each file that really left the folder.
class CardRmCommand : public Command {
public:
    std::string_view name() const override { return "card rm"; }
    std::string_view summary() const override { return "delete card files"; }
    std::string_view help() const override {
        return "Usage: qbox card rm IMAGE A|B|C|D N... [--yes]\n"
               "\n"
               "Deletes the card files with the numbers N (as `qbox card ls` shows them), from the\n"
               "highest number to the lowest, after asking once: --yes answers Yes; otherwise the\n"
               "question is asked on a terminal, and without one nothing is deleted. Erase-protected\n"
               "files (E.P. \"P\") are reported and stay. The files after a deleted one move up and\n"
               "get lower numbers. Every deletion is journalled: one cut short is finished at the\n"
               "next mount. Prints one line per file deleted.\n"
               "The card is mounted first, finishing any job that was cut short; when that job changed\n"
               "the folder, the numbers may name other files now, and nothing more is done (exit 1).\n"
               "\n"
               "Exit status: 0 all deleted, 1 refused (not confirmed, a protected file) or failed,\n"
               "2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::vector<std::string> words;
        bool yes = false;
        for (const auto& a : args) {
            // Options may stand anywhere among the words. "-y" is taken as --yes too, and a lone
            // "-" is kept as a word.
            if (a == "--yes" || a == "-y") yes = true;
            else if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
            else words.push_back(a);
        }
        // words[0] is the image, words[1] the folder and words[2] onward the file numbers, so
        // fewer than three words is a usage error (exit 2).
        if (words.size() < 3) throw UsageError{words.empty() ? "no image given" : "a folder and at least one file number"};
        const int folder = parseFolder(words[1]);
        std::vector<unsigned long> numbers = parseFileNumbers({words.begin() + 2, words.end()});
        // The print loop takes numbers[i] as the label of chosen[i]. That pairing holds only while
        // positions keeps the ascending order of the numbers it is given.
        std::sort(numbers.begin(), numbers.end());

        CardSession session(ctx, words[0], yes);
        if (!session.openForJob(false, folder)) return ExitFailed;
        FlashCard& card = session.card();
        // This is a reference, not a copy. After DeleteFlashFile it shows the folder as the
        // deletion left it, and the loop below relies on that.
        const auto& files = card.FlashFolderFiles[size_t(folder)];
        const auto positions = positionsInFolder(numbers, folder, files.size());
        if (!positions) return ExitFailed;
        std::vector<tFLASHFILEINFO> chosen;
        // The entries are copied before deleting, since the deletion moves later files up and
        // their positions no longer name them.
        for (int p : *positions) chosen.push_back(files[size_t(p)]);
        const bool ok = card.DeleteFlashFile(folder, *positions);

        // A file is gone when no file of the folder starts at its first block any more.
        bool wrote = false;
        for (size_t i = 0; i < chosen.size(); ++i) {
            // Files are matched by FirstBlock rather than by position, because the remaining files
            // shift. A protected or undeleted file still starts at its block and is not printed.
            const bool gone = std::none_of(files.begin(), files.end(), [&](const tFLASHFILEINFO& f) {
                return f.FirstBlock == chosen[i].FirstBlock;
            });
            if (!gone) continue;
            wrote = true;
            std::printf("%s %s deleted\n", fileLabel(folder, numbers[i]).c_str(),
                        terminalText(card.pcFileName(chosen[i])).c_str());
        }
        std::fflush(stdout);
        // Both the deletion result and whether any file went are handed to finish, and its value
        // becomes the exit status.
        return session.finish(ok, wrote);
    }
};
QBOX_REGISTER_COMMAND(CardRmCommand);

}  // namespace
}  // namespace qbox::cli
