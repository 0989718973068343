// qbox play: a WAV file, a voice file, or a voice file straight from a card image, to the default
// sound output, with a progress line on a terminal; Ctrl-C stops.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "audio/card_blocks.h"
#include "audio/playback_engine.h"
#include "cmd_card_common.h"
#include "cmd_play_pulse.h"
#include "command.h"
#include "voice/voice_header.h"
#include "wave/file_io.h"

namespace qbox::cli {
namespace {

// Decides between the two players. It returns true only when a whole header could be read and
// CheckKestrelfile accepts it; anything else, including an unreadable file, goes to playWave,
// which reports its own error.
bool isVoiceFile(const std::filesystem::path& path) {
    std::FILE* f = openInputFile(path);  // a FIFO without a writer must not block
    if (!f) return false;
    VoiceHeader h;
    const bool read = std::fread(h.data(), 1, h.size(), f) == h.size();
    std::fclose(f);
    uint8_t bits = 0, channels = 0, code = 0;
    int32_t rate = 0;
    return read && CheckKestrelfile(h, bits, rate, channels, code) == VoiceFileResult;
}

// Joins the three parts of clockText with colons for the progress line.
std::string clockOf(uint64_t seconds) {
    const ClockText t = clockText(seconds);
    return t.hours + ":" + t.minutes + ":" + t.seconds;
}

// Falls back to "failed" for a value the switch does not name.
const char* resultText(PlayResult r) {
    switch (r) {
    case PlayResult::Started: return "started";
    case PlayResult::CannotOpen: return "the file cannot be opened";
    case PlayResult::NotAudio: return "not an audio file that can be played";
    case PlayResult::UnknownQuality: return "not a voice file of a known quality";
    case PlayResult::CardReadFailed: return "the card could not be read";
    case PlayResult::NoOutput: return "no sound output";
    }
    return "failed";
}

class PlayCommand : public Command {
public:
    std::string_view name() const override { return "play"; }
    std::string_view summary() const override { return "play a WAV or voice file, or a voice file on a card image"; }
    std::string_view help() const override {
        return "Usage: qbox play [--] FILE\n"
               "       qbox play [--] IMAGE A|B|C|D N\n"
               "\n"
               "Plays a WAV file (or other audio file), a voice file (.ZKA), or file N of a folder of\n"
               "a card image (read block by block as it plays) on the default sound output. On a\n"
               "terminal a progress line shows the elapsed and total time. Ctrl-C stops.\n"
               "Exit status: 0 played to the end or stopped, 1 the file or the sound output failed,\n"
               "2 a usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& given) override {
        // "--" ends the options (there are none), so that a name starting with "-" can follow.
        std::vector<std::string> args = given;
        // Only one leading "--" is dropped. Any later word, even "--", counts as a file, folder or
        // number.
        if (!args.empty() && args.front() == "--") args.erase(args.begin());
        // One word is a file; three are image, folder and number. Any other count is a usage error
        // (exit 2).
        if (args.size() != 1 && args.size() != 3) throw UsageError{"expected FILE, or IMAGE FOLDER NUMBER"};
        // The engine plays through output, so output is declared first and, by reverse order of
        // destruction, outlives it.
        PulseOutput output;
        PlaybackEngine engine(output);
        // Held by pointer so that they exist only for a card file, yet live until run returns
        // while the engine reads blocks through them.
        std::unique_ptr<CardSession> session;
        std::unique_ptr<FlashCardBlocks> blocks;
        PlayResult started;
        std::string label;
        if (args.size() == 1) {
            const std::filesystem::path path = args[0];
            label = path.filename().string();
            started = isVoiceFile(path) ? engine.playVoiceFile(path) : engine.playWave(path);
        } else {
            const int folder = parseFolder(args[1]);
            const auto numbers = parseFileNumbers({args[2]});
            session = std::make_unique<CardSession>(ctx, args[0]);
            const auto connected = session->open(true);
            // Only a plain mount is accepted. No result, or any other connect result, refuses to
            // play.
            if (!connected || *connected != FlashCard::ConnectResult::Mounted) {
                printError("the card image cannot be mounted");
                return ExitFailed;
            }
            FlashCard& card = session->card();
            const auto positions = positionsInFolder(numbers, folder, card.FlashFolderFiles[size_t(folder)].size());
            if (!positions) return ExitFailed;
            // Only the first position is used, since parseFileNumbers is given the single number
            // word.
            const size_t index = size_t(positions->front());
            const tFLASHFILEINFO& info = card.FlashFolderFiles[size_t(folder)][index];
            const auto quality = qualityFromName(info.RecMode);
            if (!quality) {
                // index is 0-based, while the label shows the number one higher, as the folder
                // listing numbers files.
                printError(fileLabel(folder, index + 1) + " is not a voice file of a known quality");
                return ExitFailed;
            }
            const auto layout = cardFileLayout(card, folder, index);
            if (!layout) {
                printError(fileLabel(folder, index + 1) + " has no complete chain of blocks");
                return ExitFailed;
            }
            blocks = std::make_unique<FlashCardBlocks>(card);
            label = fileLabel(folder, index + 1);
            started = engine.playCardFile(*blocks, *layout, *quality);
        }
        if (started != PlayResult::Started) {
            std::string why = resultText(started);
            // For a missing sound output, the server's own reason is appended when the output
            // recorded one.
            if (started == PlayResult::NoOutput && !output.error().empty()) why += ": " + output.error();
            printError(label + ": " + why);
            return ExitFailed;
        }

        // Installed only once playback runs. The loop polls every 100 ms until the source has been
        // played out, or Ctrl-C or SIGTERM asks to stop.
        StopOnInterrupt guard;
        const bool progress = ctx.stderrIsTty;
        while (!output.drained() && !StopOnInterrupt::requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (progress) {
                const PlaybackStatus s = engine.status();
                // The carriage return redraws the same line. elapsedMs / 1000 drops the
                // milliseconds, so 1999 ms counts as 1 second.
                std::fprintf(stderr, "\r%s  %s / %s  %3d%% ", label.c_str(), clockOf(s.elapsedMs / 1000).c_str(),
                             clockOf(s.totalSeconds).c_str(), s.percent);
            }
        }
        if (progress) std::fprintf(stderr, "\n");
        const PlaybackStatus s = engine.status();
        engine.stop();
        // A lost card is reported before an output error, and either gives exit 1. Stopping with
        // Ctrl-C ends with neither and exits 0.
        if (s.cardLost) {
            printError(label + ": the card could not be read any more");
            return ExitFailed;
        }
        if (!output.error().empty()) {
            printError(label + ": sound output: " + output.error());
            return ExitFailed;
        }
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(PlayCommand);

}  // namespace
}  // namespace qbox::cli
