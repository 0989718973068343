// qbox record: records the default sound input into a voice file of the chosen quality until
// Ctrl-C or the given number of seconds; the recording is saved in either case.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "audio/recording_engine.h"
#include "cmd_play_pulse.h"
#include "command.h"

namespace qbox::cli {
namespace {

// Records in four stages: argument parsing, saving any recordings an earlier killed run left
// beside OUT, recording into a temporary file beside OUT, and saving that file as OUT. The
// temporary file is saved even when the input or the writing failed, so what was recorded is kept.
class RecordCommand : public Command {
public:
    std::string_view name() const override { return "record"; }
    std::string_view summary() const override { return "record the sound input into a voice file (.ZKA)"; }
    std::string_view help() const override {
        return "Usage: qbox record --quality LP|SP|HQ|XQ [--seconds S] [--] OUT.ZKA\n"
               "\n"
               "Records the default sound input into the voice file OUT.ZKA (replaced when it exists)\n"
               "until Ctrl-C or, with --seconds, until S seconds are recorded. Either way the\n"
               "recording is saved. It is written beside OUT.ZKA while it runs; a recording that a\n"
               "killed run left there is saved as OUT-recovered.ZKA by the next run into OUT.ZKA.\n"
               "Exit status: 0 saved, 1 the sound input or the file failed (the message says where\n"
               "what was recorded is), 2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::optional<Quality> quality;
        double seconds = 0;
        std::filesystem::path out;
        bool options = true;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes an option's value from either "--opt=value" or the next argument.
            // "--seconds=5" yields "5". "--seconds 5" yields "5" and advances i past it, so the
            // value is never taken as the file name.
            auto value = [&](std::string_view option) -> std::string {
                const std::string prefix = std::string(option) + "=";
                if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
                if (i + 1 >= args.size()) throw UsageError{std::string(option) + " needs a value"};
                return args[++i];
            };
            if (options && a == "--") {
                options = false;  // what follows is the file name, even when it starts with "-"
            } else if (options && (a == "-q" || a == "--quality" || a.rfind("--quality=", 0) == 0)) {
                // "-q" has no "=" form here: only "-q HQ" reaches this branch, while
                // "--quality=HQ" is split with the "--quality" prefix.
                const std::string v = value(a == "-q" ? "-q" : "--quality");
                quality = qualityFromName(v);
                if (!quality) throw UsageError{"invalid quality: " + v + " (XQ, HQ, SP or LP)"};
            } else if (options && (a == "--seconds" || a.rfind("--seconds=", 0) == 0)) {
                const std::string v = value("--seconds");
                char* end = nullptr;
                seconds = std::strtod(v.c_str(), &end);
                // A value is rejected when it is empty, has trailing text ("2.5s"), or is zero or
                // negative. The !(seconds > 0) test also rejects NaN, which fails every
                // comparison.
                if (v.empty() || *end || !(seconds > 0)) throw UsageError{"invalid number of seconds: " + v};
            } else if (options && a.size() > 1 && a[0] == '-') {
                throw UsageError{"unknown option: " + a};
            } else if (out.empty()) {
                out = a;
            } else {
                throw UsageError{"only one output file"};
            }
        }
        if (!quality) throw UsageError{"--quality is required"};
        if (out.empty()) throw UsageError{"no output file"};
        std::string ext = out.extension().string();
        // The extension is upper-cased before the check, so "take.zka" is accepted as well as
        // "take.ZKA".
        for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (ext != ".ZKA") throw UsageError{"the output file must end in .ZKA"};
        // A recording into this name that a killed run could not save is saved first, under a
        // name of its own, so this run never costs it.
        for (const SaveResult& r : recoverRecordingsBeside(out, ctx.catalogue.codePage())) {
            if (r.outcome == SaveOutcome::Saved)
                printError("a recording that was cut short earlier is saved as " + r.where.string());
            else
                printError("a recording that was cut short earlier could not be saved (" + r.why + "); it is in " +
                           r.where.string());
        }
        // The temporary name is built from OUT and this process's id.
        const std::filesystem::path temp = recordingBesideFile(out, long(::getpid()));

        PulseInput input;
        RecordingEngine recorder(input);
        std::string why;
        StopOnInterrupt guard;
        if (!recorder.start(temp, *quality, ctx.catalogue.codePage(), &why)) {
            // The recorder's reason comes first, followed by the input's own message when it has
            // one.
            if (!input.error().empty()) why += ": " + input.error();
            printError("cannot record: " + why);
            return ExitFailed;
        }
        // A limitMs of 0 means no limit, since seconds stays 0 without --seconds. For example, 2.5
        // gives 2500. Clamping to 1e12 s keeps the product, at most 1e15 ms, within uint64_t even
        // for "inf".
        const uint64_t limitMs = uint64_t(std::min(seconds, 1e12) * 1000);  // no overflow for huge values
        RecordingStatus s;
        for (;;) {
            // The status is polled every 20 ms. On a terminal the counter line is redrawn in place
            // with "\r".
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s = recorder.status();
            // Ctrl-C, a recorder failure, an input failure or the time limit all end the loop the
            // same way, so the recording is finished and saved in every case.
            if (StopOnInterrupt::requested() || s.failed || input.failed() || (limitMs && s.elapsedMs >= limitMs)) break;
            if (ctx.stderrIsTty)
                std::fprintf(stderr, "\rrecording %s  %llu s ", out.filename().c_str(),
                             static_cast<unsigned long long>(s.elapsedMs / 1000));
        }
        // Ends the in-place counter line so later messages start on a fresh line.
        if (ctx.stderrIsTty) std::fprintf(stderr, "\n");
        // The status is read again after finish so that s.failure includes anything finish itself
        // ran into.
        const bool written = recorder.finish();
        s = recorder.status();
        // The save is attempted before the failures are reported, so a failed input or write still
        // leaves its part in OUT. When saving fails, the message names where the recording was
        // left.
        const SaveResult saved = saveRecording(temp, out, ctx.catalogue.codePage());
        if (saved.outcome != SaveOutcome::Saved) {
            printError("the recording could not be saved as " + out.string() + " (" + saved.why + "); it is in " +
                       saved.where.string());
            return ExitFailed;
        }
        // The checks run in order: save, then input, then writing. Each returns ExitFailed with a
        // message saying where the audio is.
        if (input.failed()) {
            printError("the sound input failed (" + input.error() + "); what was recorded is in " + out.string());
            return ExitFailed;
        }
        if (!written) {
            printError("writing the recording failed (" + s.failure + "); what was recorded is in " + out.string());
            return ExitFailed;
        }
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(RecordCommand);

}  // namespace
}  // namespace qbox::cli
