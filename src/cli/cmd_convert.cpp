// qbox convert: the batch conversion on the command line.

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "terminal_ui.h"
#include "voice/quality_mode.h"
#include "voice/voice_converter.h"

namespace qbox::cli {
namespace {

// Set by the signal handler and read by the UI's pump. A volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t interrupted = 0;
// Does nothing but set the flag; the conversion sees it at its next pump.
extern "C" void onInterrupt(int) { interrupted = 1; }

// Ctrl-C presses Cancel, and keeps it pressed: a cancelled format conversion hands its
// shortened result to the compression, which stops at once too, and the run ends. A second
// Ctrl-C ends the program the usual way.
class InterruptibleUi : public TerminalUi {
public:
    using TerminalUi::TerminalUi;
    // Every pump after the first Ctrl-C sets JobCancelled again, since interrupted stays 1 for the
    // rest of the run. Clearing JobCancelled elsewhere therefore does not resume the job.
    void pump() override {
        TerminalUi::pump();
        if (interrupted) JobCancelled = true;
    }
};

// Installs onInterrupt for SIGINT for its lifetime and puts back the earlier action when
// destroyed.
class SigintGuard {
public:
    SigintGuard() {
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        // SA_RESETHAND restores the default action once the handler has run, so a second Ctrl-C
        // terminates the process.
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_);
    }
    ~SigintGuard() { sigaction(SIGINT, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

class ConvertCommand : public Command {
public:
    std::string_view name() const override { return "convert"; }
    std::string_view summary() const override { return "convert WAV and other audio files to voice files (.ZKA) and back"; }
    std::string_view help() const override {
        return "Usage: qbox convert [--quality XQ|HQ|SP|LP] [--overwrite] [-o DIR] FILE...\n"
               "\n"
               "Every voice file (.ZKA) becomes a 16-bit mono WAV file (.WAV); every WAV file, or other\n"
               "audio file (FLAC, AIFF, Ogg ...), becomes a voice file (.ZKA) of the chosen quality.\n"
               "\n"
               "  -q, --quality MODE  XQ (16 kHz, the default), HQ (11025 Hz), SP (8 kHz) or LP (8 kHz, smallest)\n"
               "      --overwrite     replace output files that exist, once the new file is complete\n"
               "                      (without it they are skipped; a file selected for conversion, or\n"
               "                      made earlier in the same run, is never replaced)\n"
               "  -o, --output DIR    write the outputs into DIR (default: beside each source)\n"
               "\n"
               "Ctrl-C stops the run after the current frame; the partial output stays unless a file of\n"
               "its name exists. A source that fails never costs the file it would have replaced.\n"
               "Exit status: 0 every file converted, 1 a file failed or was skipped or the run was\n"
               "cancelled, 2 a usage error.\n";
    }

    // Options and files may be mixed until "--". After it every word, even one starting with "-",
    // is a file.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        Quality quality = Quality::XQ;
        bool overwrite = false;
        std::filesystem::path output;
        std::vector<std::filesystem::path> files;
        bool options = true;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes an option's value either from the same word after "=" or from the next word,
            // which it consumes by advancing i. "--quality=HQ" gives "HQ", and "-q HQ" gives "HQ"
            // with i moved past it.
            auto value = [&](std::string_view option) -> std::string {
                const std::string prefix = std::string(option) + "=";
                if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
                if (i + 1 >= args.size()) throw UsageError{std::string(option) + " needs a value"};
                return args[++i];
            };
            if (options && a == "--") {
                options = false;
            } else if (options && (a == "-q" || a == "--quality" || a.rfind("--quality=", 0) == 0)) {
                const std::string v = value(a == "-q" ? "-q" : "--quality");
                const auto q = qualityFromName(v);
                if (!q) throw UsageError{"invalid quality: " + v + " (XQ, HQ, SP or LP)"};
                quality = *q;
            } else if (options && a == "--overwrite") {
                overwrite = true;
            } else if (options && (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0)) {
                output = value(a == "-o" ? "-o" : "--output");
                if (output.empty()) throw UsageError{"empty output folder"};
            } else if (options && a.size() > 1 && a[0] == '-') {
                throw UsageError{"unknown option: " + a};
            } else {
                files.emplace_back(a);
            }
        }
        if (files.empty()) throw UsageError{"no files to convert"};
        std::error_code ec;
        // Checked before any conversion starts. With ec given, is_directory reports a failure as
        // false instead of throwing.
        if (!output.empty() && !std::filesystem::is_directory(output, ec)) {
            printError("output folder " + output.string() + " does not exist or is not a folder");
            return ExitFailed;
        }

        // Cleared before the guard is installed, since the flag belongs to the file and an earlier
        // run in the same process may have left it set.
        interrupted = 0;
        SigintGuard guard;
        InterruptibleUi ui(ctx, false);
        VoiceConverter converter(ui, ctx.catalogue.codePage());
        const BatchResult r = converter.StartFileConversion(files, quality, output, overwrite);
        if (r.cancelled) printError("cancelled");
        // When the result is not ok, a tally follows, such as "qbox: 2 of 3 file(s) converted, 1
        // failed". Zero counts of skipped or failed files are left out.
        if (!r.ok()) {
            std::fprintf(stderr, "qbox: %d of %d file(s) converted", r.converted, r.files);
            if (r.skipped) std::fprintf(stderr, ", %d skipped", r.skipped);
            if (r.failed) std::fprintf(stderr, ", %d failed", r.failed);
            std::fprintf(stderr, "\n");
            return ExitFailed;
        }
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(ConvertCommand);

}  // namespace
}  // namespace qbox::cli
