// qbox card put: writes PC files into a card folder.

#include <filesystem>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardPutCommand : public Command {
public:
    std::string_view name() const override { return "card put"; }
    std::string_view summary() const override { return "write PC files into a card folder"; }
    std::string_view help() const override {
        return "Usage: qbox card put IMAGE A|B|C|D FILE...\n"
               "\n"
               "Writes the files, in the order given, to the end of the folder. A voice file (.ZKA)\n"
               "is stored with its own header, any other file behind a header made for it. Each file\n"
               "is journalled: a write cut short is completed at the next mount as far as it reached\n"
               "the card. At most 500 files at a time; a folder holds at most 99.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 all files written, 1 a file was refused or failed (the files before\n"
               "it are on the card), 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        for (const auto& a : args)
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
        if (args.size() < 3) throw UsageError{args.size() < 2 ? "no image and folder given" : "no file given"};
        const int folder = parseFolder(args[1]);
        const std::vector<std::string> files(args.begin() + 2, args.end());
        if (files.size() > 500) throw UsageError{"at most 500 files at a time"};

        CardSession session(ctx, args[0]);
        if (session.open(true) != FlashCard::ConnectResult::Mounted) return ExitFailed;
        const bool ok = session.card().WriteFlashFileList(folder, files);
        return ok && !session.ui().reportedFailure() ? ExitOk : ExitFailed;
    }
};
QBOX_REGISTER_COMMAND(CardPutCommand);

}  // namespace
}  // namespace qbox::cli
