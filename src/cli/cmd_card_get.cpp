// qbox card get: copies card files into a PC folder.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardGetCommand : public Command {
public:
    std::string_view name() const override { return "card get"; }
    std::string_view summary() const override { return "copy card files into a PC folder"; }
    std::string_view help() const override {
        return "Usage: qbox card get IMAGE A|B|C|D N... [-o DIR] [--yes]\n"
               "\n"
               "Copies the card files with the numbers N (as `qbox card ls` shows them) into the\n"
               "folder DIR, from the highest number to the lowest. A voice file comes back as a .ZKA\n"
               "file with its header; any other file as the bytes it was written from. The PC name\n"
               "is the card's name and extension, made safe: no path separators, no leading dot, no\n"
               "control characters. The card is only read.\n"
               "\n"
               "  -o DIR    the PC folder (default: the current folder); it must exist\n"
               "  --yes     replace files of the same name without asking (otherwise asked on a\n"
               "            terminal, and without one such files are skipped)\n"
               "\n"
               "Prints one line per file copied. Each file is written as NAME.part and takes its name\n"
               "once complete. Ctrl-C stops the copy; the file being copied is removed again.\n"
               "The card is mounted first, finishing any job that was cut short; when that job changed\n"
               "the folder, the numbers may name other files now, and nothing more is done (exit 1).\n"
               "\n"
               "Exit status: 0 all copied, 1 refused, skipped or failed, 2 a usage error.\n";
    }

    // Parses the arguments. "-o" or "--output" takes the next argument as the folder and may
    // appear only once. "--yes" or "-y" sets yes. Other dash words are refused. The positional
    // words are the image, the folder letter and then the file numbers.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::vector<std::string> words;
        std::string destination = ".";
        bool yes = false, haveDestination = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "-o" || a == "--output") {
                if (i + 1 >= args.size()) throw UsageError{a + " needs a folder"};
                if (haveDestination) throw UsageError{"one destination folder only"};
                destination = args[++i];
                haveDestination = true;
            } else if (a == "--yes" || a == "-y") {
                yes = true;
            } else if (a.size() > 1 && a[0] == '-') {
                throw UsageError{"unknown option: " + a};
            } else {
                words.push_back(a);
            }
        }
        if (words.size() < 3) throw UsageError{words.empty() ? "no image given" : "a folder and at least one file number"};
        const int folder = parseFolder(words[1]);
        // Every word after the image and the folder letter is read as a file number.
        const std::vector<unsigned long> numbers = parseFileNumbers({words.begin() + 2, words.end()});
        std::error_code ec;
        // The destination is checked before the card is opened, so a missing folder fails without
        // mounting. The error_code overload reports a failure as false instead of throwing.
        if (!std::filesystem::is_directory(destination, ec)) {
            printError(destination + ": no such folder");
            return ExitFailed;
        }

        CardSession session(ctx, words[0], yes);
        if (!session.openForJob(false, folder)) return ExitFailed;
        FlashCard& card = session.card();
        // The numbers are checked against the folder's file count. An empty result means they were
        // refused, and the command exits with ExitFailed.
        const auto positions = positionsInFolder(numbers, folder, card.FlashFolderFiles[size_t(folder)].size());
        if (!positions) return ExitFailed;
        // Two card files of one name would land on one PC file: refused before anything is copied.
        std::map<std::string, unsigned long> byName;
        for (unsigned long n : numbers) {
            // Numbers are 1-based, as ls shows them, so number 3 reads element 2. This relies on
            // positionsInFolder having accepted every number.
            const std::string pcName = card.pcFileName(card.FlashFolderFiles[size_t(folder)][n - 1]);
            // emplace keeps the first number stored for a name. On a clash, the message names the
            // lower number first, so if files 7 and 2 share a PC name it reads "2 and 7".
            const auto [it, fresh] = byName.emplace(pcName, n);
            if (!fresh) {
                printError(fileLabel(folder, std::min(n, it->second)) + " and " +
                           fileLabel(folder, std::max(n, it->second)) + " would both be copied to " + pcName +
                           "; copy them into different folders");
                return ExitFailed;
            }
        }

        // Copies the files at the checked positions into the destination. ok is false if the batch
        // stopped before the end.
        const bool ok = card.UploadFlashFileList(folder, *positions, destination);

        // The batch shows each file it copies by name; when it stopped, the last one shown is the
        // one that was not finished.
        std::vector<std::string> copied = session.ui().terminalProgress().fileNamesShown();
        // After a failure, the last name shown is the unfinished file, so it is dropped. For
        // example, if A, B and C were shown, only A and B are reported.
        if (!ok && !copied.empty()) copied.pop_back();
        for (const auto& pcName : copied) {
            const auto it = byName.find(pcName);
            // Names the progress display showed but that are not in byName get no line.
            if (it == byName.end()) continue;
            std::printf("%s -> %s\n", fileLabel(folder, it->second).c_str(),
                        terminalText((std::filesystem::path(destination) / pcName).string()).c_str());
        }
        std::fflush(stdout);
        // The card is only read here, so false is passed where mv passes whether anything moved.
        return session.finish(ok, false);
    }
};
QBOX_REGISTER_COMMAND(CardGetCommand);

}  // namespace
}  // namespace qbox::cli
