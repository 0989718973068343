// qbox card put: writes PC files into a card folder, each as the folder's next file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

// Caps one put at 500 files. The cap is checked before any file is examined or the card is opened.
constexpr size_t MaxFilesPerPut = 500;

// Why a PC file cannot be written to the card, or nothing.
std::optional<std::string> unusable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "no such file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return "cannot be read";
    if (st.st_size == 0) return "empty, nothing to write";
    return std::nullopt;
}

class CardPutCommand : public Command {
public:
    std::string_view name() const override { return "card put"; }
    std::string_view summary() const override { return "write PC files into a card folder"; }
    std::string_view help() const override {
        return "Usage: qbox card put IMAGE A|B|C|D FILE...\n"
               "\n"
               "Writes the files into the card folder in the order given, each as the folder's next\n"
               "file. A voice file (.ZKA) is stored with its own header, which takes the file's name;\n"
               "any other file is stored whole behind a header made for it and comes back unchanged\n"
               "with `qbox card get`. The card's free space is checked first; a folder holds at most\n"
               "99 files, and one put writes at most 500.\n"
               "\n"
               "Every file is journalled on the card: a put cut short (a crash, a pulled card) is\n"
               "finished at the next mount, and Ctrl-C takes the file being written off the card\n"
               "again. Prints one line per file written: its name and its number on the card.\n"
               "The card is mounted first, finishing any job that was cut short.\n"
               "\n"
               "Exit status: 0 all written, 1 refused or failed (the files written before stay), 2 a\n"
               "usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        for (const auto& a : args)
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + a};
        // Needs the image, the folder and at least one file.
        if (args.size() < 3) throw UsageError{args.empty() ? "no image given" : "a folder and at least one file"};
        const int folder = parseFolder(args[1]);
        const std::vector<std::string> files(args.begin() + 2, args.end());
        if (files.size() > MaxFilesPerPut)
            throw UsageError{"at most " + std::to_string(MaxFilesPerPut) + " files at a time"};
        // Every file is checked before the card is opened, and the first unusable one stops the
        // whole put.
        for (const auto& f : files)
            if (const auto why = unusable(f)) {
                printError(f + ": " + *why);
                return ExitFailed;
            }

        CardSession session(ctx, args[0]);
        if (!session.openForJob()) return ExitFailed;
        FlashCard& card = session.card();
        // The number written is measured as the growth of the folder's list. If it held 10 files
        // and now holds 13, three were written, and they are numbered 11 to 13.
        const size_t before = card.FlashFolderFiles[size_t(folder)].size();
        const bool ok = card.WriteFlashFileList(folder, files);
        const size_t written = card.FlashFolderFiles[size_t(folder)].size() - before;
        for (size_t i = 0; i < written && i < files.size(); ++i)
            std::printf("%s -> %s\n", terminalText(files[i]).c_str(), fileLabel(folder, before + i + 1).c_str());
        std::fflush(stdout);
        // Names the first file not written and counts the rest. For example, with 5 files and 2
        // written, it names files[2] "and 2 more file(s)".
        if (written < files.size()) {
            const size_t more = files.size() - written - 1;
            printError(files[written] + (more ? " and " + std::to_string(more) + " more file(s)" : std::string()) +
                       " not written");
        }
        // The command succeeds only if the write reported success and every file was added.
        return session.finish(ok && written == files.size());
    }
};
QBOX_REGISTER_COMMAND(CardPutCommand);

}  // namespace
}  // namespace qbox::cli
