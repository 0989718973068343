// qbox card get: copies card files to a PC folder.

#include <filesystem>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardGetCommand : public Command {
public:
    std::string_view name() const override { return "card get"; }
    std::string_view summary() const override { return "copy card files to a PC folder"; }
    std::string_view help() const override {
        return "Usage: qbox card get IMAGE A|B|C|D N... [-o DIR] [--yes]\n"
               "\n"
               "Copies files of the folder, by number (1 is the folder's first file), into DIR (the\n"
               "current folder by default), the last number first. A voice file comes back as a .ZKA\n"
               "file, any other file as the bytes it had. Names from the card are made safe: they\n"
               "never leave DIR, never start with a dot and carry no control characters.\n"
               "A file that exists in DIR is replaced only when the answer is yes: asked on a\n"
               "terminal, taken as no without one, or given with --yes.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 copied (or skipped as answered), 1 a file could not be copied,\n"
               "2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::vector<std::string> positional;
        std::string destination = ".";
        bool yes = false;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "-o") {
                if (i + 1 >= args.size()) throw UsageError{"-o needs a folder"};
                destination = args[++i];
            } else if (args[i] == "--yes") {
                yes = true;
            } else if (args[i].size() > 1 && args[i][0] == '-') {
                throw UsageError{"unknown option: " + args[i]};
            } else {
                positional.push_back(args[i]);
            }
        }
        if (positional.size() < 3) throw UsageError{positional.size() < 2 ? "no image and folder given" : "no file number given"};
        const int folder = parseFolder(positional[1]);
        const std::vector<int> numbers = parseFileNumbers({positional.begin() + 2, positional.end()});
        std::error_code ec;
        if (!std::filesystem::is_directory(destination, ec)) {
            printError(destination + ": no such folder");
            return ExitFailed;
        }

        CardSession session(ctx, positional[0], yes);
        if (session.open(true) != FlashCard::ConnectResult::Mounted) return ExitFailed;
        const auto positions = positionsInFolder(numbers, folder, session.card().FlashFolderFiles[folder].size());
        if (!positions) return ExitFailed;
        const bool ok = session.card().UploadFlashFileList(folder, *positions, destination);
        return ok && !session.ui().reportedFailure() ? ExitOk : ExitFailed;
    }
};
QBOX_REGISTER_COMMAND(CardGetCommand);

}  // namespace
}  // namespace qbox::cli
