// qbox card recover: finishes a card job that was cut short, and nothing else.

#include <cstdio>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardRecoverCommand : public Command {
public:
    std::string_view name() const override { return "card recover"; }
    std::string_view summary() const override { return "finish a card job that was cut short"; }
    std::string_view help() const override {
        return "Usage: qbox card recover IMAGE\n"
               "\n"
               "Mounts the card and finishes the card job that was cut short (a crash, a pulled card,\n"
               "a second Ctrl-C), as `qbox card ls` and `qbox card info` name it, and does nothing\n"
               "else: an interrupted write adds the file as far as it reached the card, an interrupted\n"
               "deletion is done (the files after it get lower numbers), an interrupted format runs\n"
               "again (every file is erased). Copies of the card's index that a cut left behind are\n"
               "brought in line as at every mount. Run it, then list the card, before giving file\n"
               "numbers to get, rm, mv or order: those refuse to go on when the job they finish first\n"
               "changed the folder whose numbers they were given.\n"
               "\n"
               "A recording that a cut left on the card whole but in no folder is listed again at the\n"
               "end of a folder.\n"
               "\n"
               "Prints what was finished and each file listed again, or that no job was waiting.\n"
               "\n"
               "Exit status: 0 finished (or nothing to do), 1 the card cannot be mounted or written or the job\n"
               "could not be finished, 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        if (args.size() != 1) throw UsageError{args.empty() ? "no image given" : "one image only"};
        if (args[0].size() > 1 && args[0][0] == '-') throw UsageError{"unknown option: " + args[0]};
        CardSession session(ctx, args[0]);
        const auto result = session.open(true);
        const std::string shown = terminalText(session.image());
        if (result != FlashCard::ConnectResult::Mounted) return ExitFailed;
        const PendingJob& job = session.recovery().job;
        // Recordings a cut left chained but listed nowhere, listed again by the mount.
        for (const auto& [folder, number] : session.recovery().relisted)
            std::printf("%s: listed again: %s\n", shown.c_str(), fileLabel(folder, number).c_str());
        // What the mount put right in memory (a recording listed again, chained blocks freed)
        // that could not be written: the card is as it was, and saying nothing would pass for done.
        const auto notWritten = [&] {
            printError(session.image() + ": the card could not be written (a read-only image?); what the mount "
                                         "found to put right is left as it was (qbox card check names it)");
            return ExitFailed;
        };
        if (job.empty()) {
            if (session.recovery().indexNotWritten) return notWritten();
            if (session.recovery().relisted.empty()) std::printf("%s: no card job was cut short\n", shown.c_str());
            return ExitOk;
        }
        // The recovery clears the record once the job is done; a record still there was not finished.
        const auto left = session.card().readPendingJobRecord();
        if (!left || !left->empty() || session.ui().reportedFailure()) {
            printError(session.image() + ": the job that was cut short (" + job.describe() + ") could not be finished");
            return ExitFailed;
        }
        std::printf("%s: finished: %s\n", shown.c_str(), job.describe().c_str());
        return session.recovery().indexNotWritten ? notWritten() : ExitOk;
    }
};
QBOX_REGISTER_COMMAND(CardRecoverCommand);

}  // namespace
}  // namespace qbox::cli
