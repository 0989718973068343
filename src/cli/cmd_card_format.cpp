// qbox card format: formats the card for the recorder, after asking.

#include <cstdio>

#include "cardfs/directory_text.h"
#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

// Runs a full format of the card image after confirmation, then reports the bad-block count and
// the free space that is left.
class CardFormatCommand : public Command {
public:
    std::string_view name() const override { return "card format"; }
    std::string_view summary() const override { return "format a card for the recorder"; }
    std::string_view help() const override {
        return "Usage: qbox card format IMAGE [--yes]\n"
               "\n"
               "Formats the card as the recorder's \"Initialize\" does, after asking: --yes answers\n"
               "Yes; otherwise the question is asked on a terminal, and without one nothing is done.\n"
               "Every data block is tested with a write-and-read pattern; blocks that fail are listed\n"
               "as bad, the others erased; then an empty index is written (the card's settings stay\n"
               "when it has a valid header). All files on the card are lost. Also formats a card\n"
               "that has no usable index. The format cannot be cancelled; one cut short runs again\n"
               "at the next mount.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 formatted, 1 refused (not confirmed, too many bad blocks) or failed,\n"
               "2 a usage error.\n";
    }

    // Parses the arguments. "--yes" or "-y" sets yes. Any other word longer than one character
    // that starts with '-' is a usage error. Every remaining word, including a lone "-", is
    // collected as a positional argument, and exactly one is required: the image.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::vector<std::string> words;
        bool yes = false;
        for (const auto& a : args) {
            if (a == "--yes" || a == "-y") yes = true;
            else if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
            else words.push_back(a);
        }
        if (words.size() != 1) throw UsageError{words.empty() ? "no image given" : "one image only"};

        // The yes flag goes to the session, so the confirmation is handled there. If opening for
        // the job fails, the command exits with ExitFailed before any format is attempted.
        CardSession session(ctx, words[0], yes);
        if (!session.openForJob(true)) return ExitFailed;
        FlashCard& card = session.card();
        // The format's success flag is turned into the exit status by session.finish, and the
        // summary line is printed only when that status is ExitOk.
        const bool ok = card.PreFlashFormat();
        const int status = session.finish(ok);
        if (status == ExitOk) {
            const int32_t free = card.GetFlashAvaliableBlockCount();
            // The Kbyte figure is free blocks times BlockDataSize divided by 1024, computed in
            // double so the product cannot overflow. For example, 100 free blocks of 16384 data
            // bytes print as 1600.
            std::printf("%s: formatted, %u bad block(s), %d blocks free (%s Kbyte(s))\n", terminalText(session.image()).c_str(),
                        card.BadBlockCount, free,
                        formatThousands(double(free) * card.Geometry.BlockDataSize / 1024, 0).c_str());
        }
        return status;
    }
};
QBOX_REGISTER_COMMAND(CardFormatCommand);

}  // namespace
}  // namespace qbox::cli
