/*
 * Drives VoiceConverter::StartFileConversion end to end over real files in temporary folders and
 * checks the result through a FakeJobUi, whose recorded message boxes, titles, gauges and labels
 * stand for what the user would see. Sources are built on disk with libsndfile through makeWav, or
 * as raw voice-file bytes. Each test then compares the BatchResult counts, the exact folder
 * listings and the bytes of old outputs. Cancelling and watching for temporary files both hook
 * into the UI's onPump callback, which the converter calls while it works, so those checks see the
 * folders in the middle of a run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "support/wav_fixture.h"
#include "voice/progress_view.h"
#include "voice/voice_converter.h"
#include "voice/quality_mode.h"
#include "voice/voice_header.h"
#include "wave/file_io.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

void makeWav(const fs::path& p, uint32_t rate, uint16_t channels, double seconds = 0.5, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    writeSoundFile(p, format, rate, channels, sine(size_t(seconds * rate), channels, rate, 400, 0.3));
}

// Lists the plain names in dir, sorted so that a whole listing can be compared with a vector
// whatever order the directory returns.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the quality code a voice file keeps at byte 32 of its header, or 0 when the file is too
// short to hold it, so a missing or truncated output fails the comparison instead of reading out
// of range.
uint8_t qualityOf(const fs::path& zka) {
    const Bytes b = readFile(zka);
    return b.size() > 32 ? b[32] : 0;
}

// A format conversion before compression shows the title FE_wav_msg6, so its presence among the
// recorded titles tells whether the source needed one.
bool wasConverted(const FakeJobUi& ui) {
    const auto t = titles(ui);
    return std::find(t.begin(), t.end(), "FE_wav_msg6") != t.end();
}

}  // namespace

// Kind 1 gives .WAV, 2 gives .ZKA and 0 drops the extension. Only the last dot of the file name
// counts, so a.b.wav keeps a.b, and a dot in a folder name such as dir.x is never taken as the
// extension. A name without an extension simply gets the suffix appended.
TEST(MakeAutoFileName, ReplacesOrRemovesTheExtension) {
    struct Case {
        const char* name;
        uint8_t kind;
        const char* result;
    } cases[] = {{"memo.zka", 1, "memo.WAV"}, {"memo.wav", 2, "memo.ZKA"}, {"a.b.wav", 2, "a.b.ZKA"},
                 {"memo", 1, "memo.WAV"},     {"memo.wav", 0, "memo"},     {"dir.x/memo", 2, "dir.x/memo.ZKA"}};
    for (const auto& c : cases) EXPECT_EQ(VoiceConverter::MakeAutoFileName(c.name, c.kind), c.result) << c.name;
}

// Only a source whose format differs from what the chosen mode compresses directly goes through a
// conversion step and a staged temporary file. 8 kHz mono 16-bit feeds LP and SP as it is, while
// HQ and XQ need the step even for that input, and so do other rates, channel counts or sample
// formats.
TEST(BatchConversion, TemporaryFileOnlyWhenTheFormatNeedsIt) {
    struct Case {
        const char* what;
        uint32_t rate;
        uint16_t channels;
        int format;
        Quality quality;
        bool needsConversion;
    } cases[] = {
        {"44.1 kHz stereo in SP", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Quality::SP, true},
        {"8 kHz mono in LP", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Quality::LP, false},
        {"8 kHz mono in SP", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Quality::SP, false},
        {"8 kHz mono in HQ", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Quality::HQ, true},
        {"8 kHz mono in XQ", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Quality::XQ, true},
        {"16 kHz mono float in XQ", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, Quality::XQ, true},
        {"stereo 96 kHz in HQ", 96000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, Quality::HQ, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir src, out;
        makeWav(src / "memo.wav", c.rate, c.channels, 0.5, c.format);
        FakeJobUi ui;
        // The temporary file exists, beside the output, exactly while the conversion runs.
        bool tempSeen = false;
        // Runs on every pump, so a staged file that exists for only part of the run is still
        // caught; rfind with position 0 is a starts-with test for a leading dot followed by the
        // source's full name.
        ui.onPump = [&](int) {
            for (const auto& n : names(out.path())) tempSeen = tempSeen || (isStagedFileName(n) && n.rfind(".memo.wav.", 0) == 0);
        };
        VoiceConverter conv(ui);
        const BatchResult r = conv.StartFileConversion({src / "memo.wav"}, c.quality, out.path(), false);
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(ui.boxes().empty());
        EXPECT_EQ(wasConverted(ui), c.needsConversion);
        EXPECT_EQ(tempSeen, c.needsConversion);
        // The source folder is left exactly as it was and the output folder ends with only the
        // final file, so no staged file survives the run.
        EXPECT_EQ(names(src.path()), std::vector<std::string>{"memo.wav"});
        EXPECT_EQ(names(out.path()), std::vector<std::string>{"memo.ZKA"});
        EXPECT_EQ(qualityOf(out / "memo.ZKA"), uint8_t(c.quality));
        // The expected frame count is the duration times the mode's rate over 160 samples per
        // frame, rounded up: 0.5 s at 8000 Hz gives 25 frames. Their records follow the 256-byte
        // header at frameBytes each, and the check allows one frame either way.
        const double frames = std::ceil(0.5 * modeFor(c.quality).sampleRate / 160);
        EXPECT_NEAR(double(fs::file_size(out / "memo.ZKA") - 256) / modeFor(c.quality).frameBytes, frames, 1.0);
        EXPECT_EQ(titles(ui).front(), "FM_Caption_title8");
        // The overall gauge ends at 100 and the progress window is closed exactly once for the
        // run.
        EXPECT_EQ(gauges(ui, UiCall::Kind::ProgressTotal).back(), 100);
        EXPECT_EQ(int(ui.callsOf(UiCall::Kind::ProgressClose).size()), 1);
    }
}

// One run over five mixed inputs: each input counts once as converted, skipped or failed, and only
// skips and failures raise message boxes, in input order.
TEST(BatchConversion, MixedSelectionMessagesAndCounts) {
    TempDir src, out;
    makeWav(src / "a.wav", 8000, 1);
    writeFile(src / "b.zka", voiceFile(0xAA, {0xE0, 0x31}));
    writeFile(src / "notes.txt", Bytes{'h', 'i'});
    makeWav(src / "c.WAV", 22050, 2);
    makeWav(src / "d.flac", 16000, 1, 0.5, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Outputs of b and c exist already.
    writeFile(out / "b.WAV", Bytes{'o', 'l', 'd'});
    writeFile(out / "c.ZKA", Bytes{'o', 'l', 'd'});
    const std::vector<fs::path> files = {src / "a.wav", src / "b.zka", src / "notes.txt", src / "c.WAV", src / "d.flac"};

    FakeJobUi ui;
    VoiceConverter conv(ui);
    BatchResult r = conv.StartFileConversion(files, Quality::SP, out.path(), false);
    EXPECT_EQ(r.converted, 2);  // a and d
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_FALSE(r.ok());
    // Skip messages (errmsg10) name the existing output in brackets under caption errmsg2, while
    // the failure message prefixes the input's name with " : " under caption errmsg0.
    ASSERT_EQ(ui.boxes().size(), 3u);
    EXPECT_EQ(describe(ui.boxes()[0].message), "[b.WAV] FM_text_system_errmsg10");  // space after the bracket
    EXPECT_EQ(ui.boxes()[0].message.captionKey, "FM_kind_errormsg2");
    EXPECT_EQ(describe(ui.boxes()[1].message), "notes.txt : FM_text_system_errmsg7");
    EXPECT_EQ(ui.boxes()[1].message.captionKey, "FM_kind_errormsg0");
    EXPECT_EQ(describe(ui.boxes()[2].message), "[c.ZKA]FM_text_system_errmsg10");    // none here
    // The file counter advances for every input, skipped and failed ones included, so the last
    // label reads 5 of 5.
    EXPECT_EQ(labels(ui, UiCall::Kind::ProgressFileCount), (std::vector<std::string>{"1 of 5 file(s)", "2 of 5 file(s)", "3 of 5 file(s)",
                                                           "4 of 5 file(s)", "5 of 5 file(s)"}));
    EXPECT_EQ(readFile(out / "b.WAV"), (Bytes{'o', 'l', 'd'}));
    // The FLAC source converts too, and its output carries 0xAA, the code of the SP quality chosen
    // for the run.
    EXPECT_EQ(qualityOf(out / "d.ZKA"), 0xAA);
    const auto total = gauges(ui, UiCall::Kind::ProgressTotal);
    // The overall gauge never moves backwards across the five inputs.
    EXPECT_TRUE(std::is_sorted(total.begin(), total.end()));

    // With overwrite the existing outputs are replaced.
    FakeJobUi again;
    VoiceConverter conv2(again);
    // With overwrite on, both outputs skipped before are rewritten. The LP choice only sets the
    // code of newly compressed files such as c.ZKA (0x55); decompressing b is not affected by it.
    r = conv2.StartFileConversion({src / "b.zka", src / "c.WAV"}, Quality::LP, out.path(), true);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(again.boxes().empty());
    // b.zka holds one silence record with second byte 0x31, which is 0x31 + 1 = 50 frames, so the
    // WAV is a 44-byte header plus 50 * 320 bytes of 16-bit samples.
    EXPECT_EQ(fs::file_size(out / "b.WAV"), 44u + 0x32 * 320);
    EXPECT_EQ(qualityOf(out / "c.ZKA"), 0x55);
}

// Cancelling a decompression stops the whole batch and is reported as cancelled. Cancelling the
// format conversion before a compression only shortens that one source, and the batch goes on.
TEST(BatchConversion, CancelSemanticsOfEachStep) {
    TempDir src, out;
    Bytes silence;
    // Each source holds 500 one-frame silence records, long enough for several pumps per file.
    for (int i = 0; i < 500; ++i) silence.insert(silence.end(), {0xE0, 0x00});
    for (const char* n : {"one.zka", "two.zka", "three.zka"}) writeFile(src / n, voiceFile(0xCC, silence));
    {
        // Cancel during the decompression of the second file: its partial WAV stays, the third is not started.
        FakeJobUi ui;
        // Presses cancel once the second file's count label is shown and its own gauge is past 20,
        // so the first file is finished and the second is partly written.
        ui.onPump = [&ui](int) {
            const auto current = gauges(ui, UiCall::Kind::ProgressCurrent);
            if (labels(ui, UiCall::Kind::ProgressFileCount).size() == 2 && !current.empty() && current.back() > 20) ui.JobCancelled = true;
        };
        VoiceConverter conv(ui);
        const BatchResult r = conv.StartFileConversion({src / "one.zka", src / "two.zka", src / "three.zka"}, Quality::XQ,
                                                       out.path(), false);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.converted, 1);
        EXPECT_EQ(names(out.path()), (std::vector<std::string>{"one.WAV", "two.WAV"}));
        // The partial two.WAV stays and is shorter than the complete one.WAV, and no label for the
        // third file ever appears.
        EXPECT_LT(fs::file_size(out / "two.WAV"), fs::file_size(out / "one.WAV"));
        EXPECT_EQ(labels(ui, UiCall::Kind::ProgressFileCount).size(), 2u);
    }
    {
        // Cancel during a format conversion: the shortened result is compressed and the run goes on.
        makeWav(src / "big.wav", 44100, 2, 10.0);
        makeWav(src / "next.wav", 8000, 1);
        FakeJobUi ui;
        bool pressed = false;
        // pressed makes the cancel a single press. The test waits for the conversion title and
        // more than five pumps, so the conversion has already produced some audio when cancel is
        // pressed.
        ui.onPump = [&](int pumps) {
            if (!pressed && titles(ui).back() == "FE_wav_msg6" && pumps > 5) ui.JobCancelled = pressed = true;
        };
        VoiceConverter conv(ui);
        const BatchResult r = conv.StartFileConversion({src / "big.wav", src / "next.wav"}, Quality::LP, out.path(), false);
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.converted, 2);
        // big.wav lasts 10 s, which in LP is 10 * 50 = 500 frames of 11 bytes after the header;
        // the cancelled conversion must keep some frames, yet fewer than half of them.
        const auto bigFrames = (fs::file_size(out / "big.ZKA") - 256) / 11;
        EXPECT_GT(bigFrames, 0u);
        EXPECT_LT(bigFrames, 10u * 50 / 2);
        EXPECT_TRUE(fs::exists(out / "next.ZKA"));
        // No source is altered or removed, including the voice files from the first block.
        EXPECT_EQ(names(src.path()), (std::vector<std::string>{"big.wav", "next.wav", "one.zka", "three.zka", "two.zka"}));
    }
}

// Staged files go beside the output, so these cases pass only if the converter writes nothing into
// the source folder.
TEST(BatchConversion, TemporaryFilesLiveBesideTheOutput) {
    // The source folder takes no temporary file: a read-only one works (where permissions bind
    // us), a file that happens to have the old temporary name stays untouched, and a name that
    // only just fits the folder still converts.
    struct Case {
        const char* what;
        std::string name;
        bool readOnly;
    } cases[] = {{"read-only source folder", "memo.wav", true},
                 {"longest possible name", std::string(251, 'n') + ".wav", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Root ignores the missing write permission, so the read-only case would prove nothing and
        // is skipped.
        if (c.readOnly && geteuid() == 0) continue;
        TempDir src, out;
        makeWav(src / c.name, 44100, 2);
        // A file named after the source plus .tmp belongs to the user and must come through the
        // run untouched.
        const fs::path mine = src / (c.readOnly ? c.name + ".tmp" : "memo.wav.tmp");
        writeFile(mine, Bytes{'m', 'i', 'n', 'e'});
        // Write permission is removed just before the run and restored right after it, before any
        // check can fail, so TempDir can still clean up the folder.
        if (c.readOnly) fs::permissions(src.path(), fs::perms::owner_write, fs::perm_options::remove);
        FakeJobUi ui;
        VoiceConverter conv(ui);
        const BatchResult r = conv.StartFileConversion({src / c.name}, Quality::SP, out.path(), false);
        if (c.readOnly) fs::permissions(src.path(), fs::perms::owner_write, fs::perm_options::add);
        EXPECT_TRUE(r.ok());
        // gtest evaluates the streamed message only when the check fails, so front() runs only on
        // a non-empty list.
        EXPECT_TRUE(ui.boxes().empty()) << describe(ui.boxes().front().message);
        EXPECT_EQ(readFile(mine), (Bytes{'m', 'i', 'n', 'e'}));
        // Kind 2 gives the .ZKA name that the run derives from the source.
        EXPECT_EQ(names(out.path()), std::vector<std::string>{VoiceConverter::MakeAutoFileName(c.name, 2)});
    }
}

// Before converting, the run deletes staged files that match the naming exactly and are not
// locked, and leaves everything else in the output folder alone.
TEST(BatchConversion, LeftoversOfAKilledRunAreRemoved) {
    TempDir src, out;
    makeWav(src / "memo.wav", 8000, 1);
    // What a killed run leaves: temporary files of our naming that nobody holds.
    const std::vector<std::string> stale = {".memo.ZKA.k3x9q0.qbox-tmp", ".other.wav.000000.qbox-tmp"};
    // Both stale names have a leading dot, the source or output name, a six-character tag of
    // lowercase letters or digits and the .qbox-tmp ending.
    for (const auto& n : stale) writeFile(out / n, Bytes{1, 2, 3});
    // A conversion still running elsewhere holds its temporary file; names not quite ours, a
    // folder of our naming and the old naming are not touched either.
    const std::vector<std::string> kept = {".busy.wav.abcdef.qbox-tmp", "memo.ZKA.k3x9q0.qbox-tmp", ".memo.ZKA.k3x9q.qbox-tmp",
                                           ".memo.ZKA.K3X9Q0.qbox-tmp", "memo.wav.tmp"};
    // Each kept name differs in one point: held under a lock, no leading dot, a five-character
    // tag, an uppercase tag, or the plain .tmp ending.
    for (const auto& n : kept) writeFile(out / n, Bytes{4});
    // A directory with a matching name is not a staged file and must survive as well.
    fs::create_directory(out / ".dir.abcdef.qbox-tmp");
    // An exclusive flock on the first kept file stands for a conversion that is still running; the
    // lock lasts through the run and is released by close.
    const int busy = ::open((out / kept[0]).c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    FakeJobUi ui;
    VoiceConverter conv(ui);
    EXPECT_TRUE(conv.StartFileConversion({src / "memo.wav"}, Quality::SP, out.path(), false).ok());
    ::close(busy);
    std::vector<std::string> expected = kept;
    expected.push_back(".dir.abcdef.qbox-tmp");
    expected.push_back("memo.ZKA");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(out.path()), expected);
}

TEST(BatchConversion, FailedConversionKeepsTheOutputItWouldReplace) {
    // With overwrite on, an output is replaced only by a complete new one: a source that turns
    // out to be unusable leaves the old output as it was, and no temporary file behind.
    Bytes foreign;  // SP frames under an LP header
    // Each record starts with 0x85, a type byte in the 24-byte range, followed by 23 fill bytes,
    // so the LP header of 0x55 does not match its frames.
    for (int i = 0; i < 5; ++i) {
        foreign.push_back(0x85);
        foreign.insert(foreign.end(), 23, 0x11);
    }
    struct Case {
        const char* what;
        const char* source;
        Bytes bytes;
        const char* output;
    } cases[] = {
        {"voice file of an unknown mode", "bad.zka", [] { Bytes b = voiceFile(0xAA, {0xE0, 0x00}); b[32] = 0x12; return b; }(),
         "bad.WAV"},
        {"frames of another mode", "bad.zka", voiceFile(0x55, foreign), "bad.WAV"},
        {"voice file with a header only", "bad.zka", voiceFile(0xAA, {}), "bad.WAV"},
        {"no audio file at all", "bad.wav", Bytes(100, 'x'), "bad.ZKA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir src, out;
        writeFile(src / c.source, c.bytes);
        writeFile(out / c.output, Bytes{'o', 'l', 'd'});
        FakeJobUi ui;
        VoiceConverter conv(ui);
        // Overwrite is on, so the old output survives only because the converter may replace it
        // with a complete new file and nothing less.
        const BatchResult r = conv.StartFileConversion({src / c.source}, Quality::SP, out.path(), true);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(readFile(out / c.output), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(names(out.path()), std::vector<std::string>{c.output});
    }
}

TEST(BatchConversion, OverwriteNeverReplacesASourceOrAnOutputOfTheSameRun) {
    // a.zka and a.wav selected together: a.wav's output a.ZKA is the other source. b.wav and
    // b.flac both make b.ZKA. A hard link to a source is that source too.
    TempDir dir;
    writeFile(dir / "a.ZKA", voiceFile(0xAA, {0xE0, 0x10}));
    const Bytes recording = readFile(dir / "a.ZKA");
    makeWav(dir / "a.wav", 8000, 1);
    makeWav(dir / "b.wav", 8000, 1);
    makeWav(dir / "b.flac", 8000, 1, 0.25, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    makeWav(dir / "c.wav", 8000, 1);
    ASSERT_EQ(::link((dir / "c.wav").c_str(), (dir / "c.ZKA").c_str()), 0);
    FakeJobUi ui;
    VoiceConverter conv(ui);
    // An empty output folder puts every output beside its source, which here is dir itself.
    const BatchResult r = conv.StartFileConversion(
        {dir / "a.ZKA", dir / "a.wav", dir / "b.wav", dir / "b.flac", dir / "c.wav"}, Quality::SP, {}, true);
    EXPECT_EQ(r.converted, 2);  // a.ZKA -> a.WAV, b.wav -> b.ZKA
    // a.wav would write a.ZKA, which is a selected source; b.flac would write b.ZKA, already made
    // by b.wav in this run; and c.wav would write c.ZKA, a hard link to c.wav itself.
    EXPECT_EQ(r.skipped, 3);
    EXPECT_EQ(readFile(dir / "a.ZKA"), recording);
    EXPECT_EQ(qualityOf(dir / "b.ZKA"), 0xAA);
    // c.ZKA still has the same bytes as c.wav, so the hard-linked source was not overwritten
    // through its other name.
    EXPECT_EQ(readFile(dir / "c.ZKA"), readFile(dir / "c.wav"));
    // Outputs of an earlier run are still replaced.
    FakeJobUi again;
    VoiceConverter conv2(again);
    // b.ZKA now comes from an earlier run, so the same overwrite that was refused above replaces
    // it.
    EXPECT_EQ(conv2.StartFileConversion({dir / "b.flac"}, Quality::SP, {}, true).converted, 1);
}

TEST(BatchConversion, InputsThatAreNoRegularFilesAreRefused) {
    // A FIFO would block the open (or the first read) for ever; a folder is no "No such file".
    TempDir src, out;
    for (const char* n : {"pipe.zka", "pipe.wav", "pipe.flac"}) ASSERT_EQ(::mkfifo((src / n).c_str(), 0600), 0);
    fs::create_directory(src / "dir.zka");
    FakeJobUi ui;
    VoiceConverter conv(ui);
    const BatchResult r = conv.StartFileConversion({src / "pipe.zka", src / "pipe.wav", src / "pipe.flac", src / "dir.zka"},
                                                   Quality::SP, out.path(), false);
    // Every input fails before any output is made. A .zka input reports errmsg3 and an audio input
    // errmsg6, each with the reason in parentheses.
    EXPECT_EQ(r.failed, 4);
    ASSERT_EQ(ui.boxes().size(), 4u);
    EXPECT_EQ(describe(ui.boxes()[0].message), "pipe.zka : FM_text_system_errmsg3 (not a regular file (a FIFO))");
    EXPECT_EQ(describe(ui.boxes()[1].message), "pipe.wav : FM_text_system_errmsg6 (not a regular file (a FIFO))");
    EXPECT_EQ(describe(ui.boxes()[2].message), "pipe.flac : FM_text_system_errmsg6 (not a regular file (a FIFO))");
    EXPECT_EQ(describe(ui.boxes()[3].message), "dir.zka : FM_text_system_errmsg3 (Is a directory)");
    EXPECT_TRUE(names(out.path()).empty());
}

// Broken headers are worked around where audio is still present, and the conversion fails without
// leaving output where it is not.
TEST(BatchConversion, DamagedAndUnusualSources) {
    TempDir src, out;
    // An unfinished WAV (data size 0, audio behind it) converts all its audio.
    Bytes unfinished = RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0, pcm16(toPcm16(sine(1600, 1, 8000, 400, 0.3)))).bytes();
    writeFile(src / "unfinished.wav", unfinished);
    // A WAV with no audio at all: a voice file with no frames.
    writeFile(src / "empty.wav", pcmWav({}, 1, 8000));
    // A "WAV" that is nothing of the kind.
    writeFile(src / "fake.wav", Bytes(100, 'x'));
    // A voice file cut inside its header.
    const Bytes voice = voiceFile(0xAA, {});
    writeFile(src / "cut.zka", Bytes(voice.begin(), voice.begin() + 100));

    FakeJobUi ui;
    VoiceConverter conv(ui);
    const BatchResult r = conv.StartFileConversion({src / "unfinished.wav", src / "empty.wav", src / "fake.wav", src / "cut.zka"},
                                                   Quality::SP, out.path(), false);
    // 1600 samples at 8000 Hz are 10 frames of 160, and SP writes 24 bytes per frame after the
    // 256-byte header.
    EXPECT_EQ(fs::file_size(out / "unfinished.ZKA"), 256u + 10 * 24);
    // An audio file with no samples still gives a header-only voice file and counts as converted,
    // whereas a header-only voice file fails to decompress.
    EXPECT_EQ(fs::file_size(out / "empty.ZKA"), 256u);
    EXPECT_EQ(r.converted, 2);
    EXPECT_EQ(r.failed, 2);
    ASSERT_EQ(ui.boxes().size(), 2u);
    // Only the fixed start of the message is compared, up to the opening parenthesis of the
    // reason.
    EXPECT_EQ(describe(ui.boxes()[0].message).substr(0, 35), "fake.wav : FM_text_system_errmsg6 (");
    EXPECT_EQ(describe(ui.boxes()[1].message), "cut.zka : FM_text_system_errmsg11");
    // A voice file cut inside its header leaves no WAV behind.
    EXPECT_FALSE(fs::exists(out / "cut.WAV"));
}
