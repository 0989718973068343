// Opening documents (format check, same-file checks, voice files), Save As and Save Block.

#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "support/fake_job_ui.h"
#include "voice/quality_mode.h"
#include "voice/voice_converter.h"
#include "wave/file_io.h"
#include "wave/wave_reader.h"

namespace qbox::editor::test {
namespace {

using qbox::test::Bytes;
using qbox::test::RiffBuilder;

using EditorDocuments = EditorFixture;

// Each case writes its bytes under its name, except missing.wav, whose bytes are empty so no file
// is made. It then opens the file into the reference pane and checks the outcome, message key and
// prefix, naming the file on failure. Stereo, 8-bit and 22050 Hz PCM are refused with a prefix
// giving channels, rate and bits, and an unknown format tag gets "<?> ". A .txt name is ignored
// even though it holds valid WAV bytes.
TEST_F(EditorDocuments, TheFormatCheckNamesWhatItRefuses) {
    const Bytes someData(64, 0);
    struct Case {
        const char* file;
        Bytes bytes;
        Outcome outcome;
        std::string key, prefix;
    } cases[] = {
        {"stereo.wav", RiffBuilder().format(1, 2, 44100, 16).chunk("data", someData).bytes(), Outcome::Refused,
         MsgFormatRefused, "[STEREO/44K/16Bit]"},
        {"8bit.wav", RiffBuilder().format(1, 1, 8000, 8).chunk("data", someData).bytes(), Outcome::Refused,
         MsgFormatRefused, "[8K/8Bit]"},
        {"22k.wav", RiffBuilder().format(1, 1, 22050, 16).chunk("data", someData).bytes(), Outcome::Refused,
         MsgFormatRefused, "[22K/16Bit]"},
        {"gsm.wav", RiffBuilder().format(49, 1, 8000, 0, 65).chunk("data", someData).bytes(), Outcome::Refused,
         MsgFormatRefused, "GSM610"},
        {"odd.wav", RiffBuilder().format(999, 1, 8000, 16).chunk("data", someData).bytes(), Outcome::Refused,
         MsgFormatRefused, "<?> "},
        {"empty.wav", RiffBuilder().format(1, 1, 16000, 16).chunk("data", {}).bytes(), Outcome::Refused, MsgNoAudio, ""},
        {"junk.wav", Bytes(100, 'x'), Outcome::Refused, MsgUnreadable, ""},
        {"missing.wav", {}, Outcome::Refused, MsgUnreadable, ""},
        {"notes.txt", qbox::test::pcmWav(ramp(10), 1, 8000), Outcome::Ignored, "", ""},
        {"fine.wav", RiffBuilder().format(1, 1, 11025, 16).chunk("data", someData).bytes(), Outcome::Done, "", ""},
    };
    for (const Case& c : cases) {
        if (!c.bytes.empty()) qbox::test::writeFile(dir / c.file, c.bytes);
        OpResult r = engine->openFile(Pane::Reference, dir / c.file);
        EXPECT_EQ(r.outcome, c.outcome) << c.file;
        EXPECT_EQ(r.messageKey, c.key) << c.file;
        EXPECT_EQ(r.prefix, c.prefix) << c.file;
    }
    // fine.wav is the last case and the only one that opens. Its 64 zero bytes of mono 16-bit
    // audio make 64 / 2 = 32 samples.
    EXPECT_EQ(engine->reference().samples(), 32);
    // Get_Format names a format from its tag without reading a file.
    EXPECT_EQ(Get_Format(85, 0, 8000, 0), "MPEG_LAYER3");
}

// With a.wav in the edit pane and b.wav in the reference pane, opening either one again in any
// pane is refused. The message key names the pane that already holds the file.
TEST_F(EditorDocuments, AFileOpenInOnePaneIsNotOpenedAgain) {
    const auto a = writeWav("a.wav", ramp(100));
    const auto b = writeWav("b.wav", ramp(100));
    ASSERT_TRUE(engine->openFile(Pane::Edit, a).done());
    ASSERT_TRUE(engine->openFile(Pane::Reference, b).done());
    EXPECT_EQ(engine->openFile(Pane::Edit, a).messageKey, MsgSameAsEdit);
    EXPECT_EQ(engine->openFile(Pane::Edit, b).messageKey, MsgSameAsReference);
    EXPECT_EQ(engine->openFile(Pane::Reference, a).messageKey, MsgSameAsEdit);
    // The clipboard's own WAV file is no document: opening it is ignored rather than refused.
    EXPECT_EQ(engine->openFile(Pane::Edit, clip.wavPath()).outcome, Outcome::Ignored);
    // The reference pane is active because the last successful open was there; the refused and
    // ignored opens did not change it.
    EXPECT_EQ(engine->ActivePane, Pane::Reference);
    engine->closeFile(Pane::Reference);
    EXPECT_EQ(engine->ActivePane, Pane::Edit);
}

// A one-second 440 Hz tone at the SP mode's rate is compressed with the real converter.
// openVoiceFile then decompresses it to the given WAV path before opening that path.
TEST_F(EditorDocuments, AVoiceFileIsDecompressedFirstButNeverOntoAnOpenFile) {
    const QualityMode& mode = modeFor(Quality::SP);
    const auto tone = qbox::test::toPcm16(qbox::test::sine(mode.sampleRate, 1, mode.sampleRate, 440, 0.3));
    const auto src = writeWav("tone.wav", tone, mode.sampleRate);
    qbox::test::FakeJobUi ui;
    VoiceConverter conv(ui);
    auto in = WaveReader::open(src);
    ASSERT_TRUE(conv.file_compress(*in, dir / "memo.zka", uint8_t(mode.quality)));

    const auto ref = writeWav("ref.wav", ramp(100));
    const auto refBytes = qbox::test::readFile(ref);
    ASSERT_TRUE(engine->openFile(Pane::Reference, ref).done());
    // The decompression target here is the file open in the reference pane. The open is refused
    // before anything is written, which the byte comparison on the next line confirms.
    EXPECT_EQ(engine->openVoiceFile(Pane::Edit, dir / "memo.zka", ref, conv).messageKey, MsgSameAsReference);
    EXPECT_EQ(qbox::test::readFile(ref), refBytes);  // not converted over

    ASSERT_TRUE(engine->openVoiceFile(Pane::Edit, dir / "memo.zka", dir / "memo.wav", conv).done());
    EXPECT_EQ(engine->EditFileName, dir / "memo.wav");
    EXPECT_EQ(engine->edit().info.sampleRate, mode.sampleRate);
    // The check is only a lower bound: at least the one second of samples that was compressed.
    EXPECT_GE(engine->edit().samples(), int64_t{mode.sampleRate});
    // The open edit file is no conversion target either.
    EXPECT_EQ(engine->openVoiceFile(Pane::Reference, dir / "memo.zka", dir / "memo.wav", conv).messageKey,
              MsgSameAsEdit);
}

// Save As writes only StartPos..EndPos, so 10..90 gives 80 samples. Saved to another name, the
// document stays modified and keeps the marker's undo record. Saved onto its own file, it is
// reloaded from that file: 80 samples, not modified, and no undo left. The folder listing shows
// that no staged file remains.
TEST_F(EditorDocuments, SaveAsWritesTheRangeAndReloadsWhenSavedOntoItself) {
    const auto all = ramp(100);
    const auto doc = openEdit(all);
    engine->AddMarker(5);
    engine->edit().StartPos = 10;
    engine->edit().EndPos = 90;
    ASSERT_TRUE(engine->SaveAs(dir / "other.wav").done());
    EXPECT_EQ(samplesOf(dir / "other.wav"), std::vector<int16_t>(all.begin() + 10, all.begin() + 90));
    EXPECT_TRUE(engine->Modified);  // saved elsewhere: still modified
    EXPECT_EQ(engine->undoStack().size(), 1u);

    ASSERT_TRUE(engine->SaveAs(doc).done());
    EXPECT_EQ(samplesOf(doc), std::vector<int16_t>(all.begin() + 10, all.begin() + 90));
    EXPECT_EQ(engine->edit().samples(), 80);
    EXPECT_FALSE(engine->Modified);
    EXPECT_FALSE(engine->CanUndo());
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"doc.wav", "editor", "other.wav"}));
}

// Each round fails one write call of the save over keep.wav. The save must then fail with
// MsgTooShort, leave keep.wav with its ten samples, and leave no staged file beside it.
TEST_F(EditorDocuments, AFailedSaveKeepsTheOldFile) {
    openEdit(ramp(50000));
    const auto old = writeWav("keep.wav", ramp(10));
    for (uint64_t k : {0u, 1u, 2u}) {
        uint64_t seen = 0;
        // seen++ == k is true only for the call numbered k, so round 0 fails the first write,
        // round 1 the second and round 2 the third; every other write succeeds.
        io.failWrite = [&seen, k](uint64_t) { return seen++ == k; };
        useIo();
        // The engine was rebuilt with the new io and has no document, so doc.wav is opened again
        // each round.
        ASSERT_TRUE(engine->openFile(Pane::Edit, dir / "doc.wav").done());
        OpResult r = engine->SaveAs(old);
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.messageKey, MsgTooShort);
        EXPECT_EQ(samplesOf(old), ramp(10));
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"doc.wav", "editor", "keep.wav"}));
    }
    // A target in a folder that does not exist fails.
    EXPECT_EQ(engine->SaveAs(dir / "no" / "such" / "folder.wav").outcome, Outcome::Failed);
}

// A save replaces a file the way an editor does: the file keeps its permissions, and a symbolic
// link stays a link whose target (also one not there yet) gets the new contents. A link into the
// editor's own folder is refused like a file there.
TEST_F(EditorDocuments, SaveAsKeepsTheModeAndWritesThroughALink) {
    namespace fs = std::filesystem;
    const auto all = ramp(100);
    openEdit(all);
    fs::create_directory(dir / "music");
    // The cases run in order in one folder. "a link to a link" points at rel.wav, the link made by
    // the case before it, and rewrites music/a.wav with the same mode. The dangling case's target
    // does not exist until the save creates it.
    struct Case {
        const char* what;
        const char* save;        // the name saved to
        const char* linkTo;      // nullptr: `save` is a plain file; else where its link points
        const char* written;     // the file that gets the samples
        fs::perms mode;          // of `written` before the save (none: it does not exist)
    } cases[] = {
        {"a plain file", "plain.wav", nullptr, "plain.wav", fs::perms(0640)},
        {"an executable's bits", "odd.wav", nullptr, "odd.wav", fs::perms(0751)},
        {"a relative link", "rel.wav", "music/a.wav", "music/a.wav", fs::perms(0604)},
        {"a link to a link", "chain.wav", "rel.wav", "music/a.wav", fs::perms(0604)},
        {"an absolute link", "abs.wav", "ABS", "music/b.wav", fs::perms(0600)},
        {"a dangling link", "new.wav", "music/new.wav", "music/new.wav", fs::perms::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode != fs::perms::none) {
            writeWav(c.written, ramp(10));
            fs::permissions(dir / c.written, c.mode);
        }
        if (c.linkTo) {
            // The table value "ABS" is swapped for the full path of the written file, so that case
            // links to music/b.wav by absolute path.
            const std::string to = std::string(c.linkTo) == "ABS" ? (dir / c.written).string() : c.linkTo;
            if (!fs::is_symlink(dir / c.save)) fs::create_symlink(to, dir / c.save);
        }
        ASSERT_TRUE(engine->SaveAs(dir / c.save).done());
        // After the save, the name saved to is a symbolic link exactly when it was one before.
        EXPECT_EQ(fs::is_symlink(dir / c.save), c.linkTo != nullptr);
        EXPECT_EQ(samplesOf(dir / c.written), all);
        // The dangling case checks no mode, since no file existed to have one.
        if (c.mode != fs::perms::none) {
            EXPECT_EQ(fs::status(dir / c.written).permissions(), c.mode);
        }
    }
    // Writing through a link leaves no staged file beside its target.
    for (const auto& e : fs::directory_iterator(dir / "music"))
        EXPECT_FALSE(isStagedFileName(e.path().filename().string())) << e.path();

    // A link into the editor's folder, pointing at the clipboard file that does not exist yet, is
    // refused, and the refusal creates nothing there.
    fs::create_symlink(dir / "editor" / "clip.tmp", dir / "clip.wav");
    EXPECT_EQ(engine->SaveAs(dir / "clip.wav").outcome, Outcome::Refused);
    EXPECT_FALSE(fs::exists(dir / "editor" / "clip.tmp"));
}

// Selection ends are exclusive. With a width of 40, 20..59 holds 39 samples and is refused as too
// short, writing no file. 20..60 holds exactly 40 and writes samples 20 to 59.
TEST_F(EditorDocuments, SaveBlockNeedsAScreenWidthOfSamples) {
    const auto all = ramp(100);
    openEdit(all);
    engine->setSelection(Pane::Edit, 20, 59);
    EXPECT_EQ(engine->SaveBlock(Pane::Edit, dir / "block.wav", 40).messageKey, MsgTooShort);
    EXPECT_FALSE(std::filesystem::exists(dir / "block.wav"));
    engine->setSelection(Pane::Edit, 20, 60);
    ASSERT_TRUE(engine->SaveBlock(Pane::Edit, dir / "block.wav", 40).done());
    EXPECT_EQ(samplesOf(dir / "block.wav"), std::vector<int16_t>(all.begin() + 20, all.begin() + 60));
}

}  // namespace
}  // namespace qbox::editor::test
