/*
 * Runs the editor's two panes, edit and reference, each a Document read from a 16-bit mono WAV
 * file together with its markers, cut entries and volume envelope. Each edit that changes the
 * samples (paste, delete, cut, trim, blank insertion) writes a new temporary WAV from byte ranges
 * of the source files and loads it into a separate Document. Only after that load succeeds does it
 * push the old document onto the undo stack and take the new one's place. Saves write to a staged
 * file beside the target and commit it, and copies hand a temporary file to the clipboard store.
 * Gestures snapshot their list into PendingUndo when they begin and push it when they end, while
 * RecordingSuspended keeps loads from recording list snapshots.
 */
#include "editor/editor_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "editor/edit_rules.h"
#include "voice/voice_converter.h"
#include "wave/format_converter.h"
#include "wave/wave_writer.h"
#include "wave/file_io.h"

namespace qbox::editor {

namespace fs = std::filesystem;

namespace {

// Builds an OpResult whose message key and reason stay empty unless given.
OpResult result(Outcome o, std::string key = {}, std::string why = {}) {
    OpResult r;
    r.outcome = o;
    r.messageKey = std::move(key);
    r.why = std::move(why);
    return r;
}

// Only Cancelled and Failed are mapped; every other status reads as Done, and only a failure
// carries the message key and the reason.
OpResult fromWrite(WriteStatus s, const std::string& why, const char* failKey) {
    if (s == WriteStatus::Cancelled) return result(Outcome::Cancelled);
    if (s == WriteStatus::Failed) return result(Outcome::Failed, failKey, why);
    return result(Outcome::Done);
}

// Upper-cases the extension, dot included, so ".wav" and ".Wav" both compare equal to ".WAV"; a
// name without an extension gives an empty string.
std::string upperExtension(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

// Byte range of samples [from, to) of a document.
ByteRange samplesOf(int fd, const PcmInfo& info, int64_t from, int64_t to) {
    // Both ends are clamped into the document, and `to` never falls below `from`, so a reversed
    // range gives zero bytes. Two bytes per sample: with dataOffset 44, samples 10..20 give offset
    // 64 and length 20.
    from = std::clamp<int64_t>(from, 0, info.samples());
    to = std::clamp<int64_t>(to, from, info.samples());
    return ByteRange{fd, info.dataOffset + static_cast<uint64_t>(from) * 2, static_cast<uint64_t>(to - from) * 2};
}

// Applies the envelope to samples that start at document sample `origin`.
SampleFilter envelopeFilter(const FadeList& fades, int64_t origin) {
    // A list of fewer than two points, or one whose points are all at unity, gives an empty
    // filter, so the samples are written unchanged.
    const bool flat = std::all_of(fades.begin(), fades.end(), [](const EnvelopePoint& p) { return p.Level == UnityLevel; });
    if (fades.size() < 2 || flat) return {};
    // The lambda keeps its own copy of the points. `first` counts from the start of the written
    // output, so adding `origin` gives the document position whose level applies.
    return [fades, origin](int64_t first, int16_t* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const int64_t level = levelAt(fades, origin + first + static_cast<int64_t>(i));
            // Level 32768 doubles a sample: 20000 becomes 40000 and is clamped to 32767. Level
            // 8192 halves it.
            const int64_t v = s[i] * level / UnityLevel;
            s[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
        }
    };
}

}  // namespace

// The random generator is seeded from the steady clock and supplies new marker IDs and the IDs
// used when pasting.
EditorEngine::EditorEngine(TempStore& temp, ClipboardStore& clipboard, EditIo io)
    : temp_(temp), clipboard_(clipboard), io_(std::move(io)),
      rng_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

// ---- documents ----

Outcome EditorEngine::loadInto(Document& target, const fs::path& file, const WaveRegion& region,
                               const Progress& progress, std::string* why) {
    // The load fills a local Document, so `target` keeps its old contents when reading fails or
    // the display build is cancelled.
    Document d;
    if (!readPcmInfo(file, d.info)) {
        if (why) *why = "cannot read " + file.string();
        return Outcome::Failed;
    }
    // buildDisplay is optional. When it is set and returns false, the load counts as cancelled.
    if (buildDisplay && !buildDisplay(file, progress)) return Outcome::Cancelled;
    const int64_t N = d.info.samples();
    d.open = true;
    d.FileName = file;
    // Region positions are clamped to the file. With 1000 samples, a StartPos of 1200 becomes 1000
    // and EndPos follows it. Position is only kept from going below zero.
    d.StartPos = std::clamp<int64_t>(region.StartPos, 0, N);
    d.EndPos = std::clamp<int64_t>(region.EndPos, d.StartPos, N);
    d.Position = std::max<int64_t>(region.Position, 0);
    d.Locator = d.StartPos + d.Position;
    // A region without a marker or cut list loads with an empty one.
    d.Markers = region.Markers.value_or(MarkerList{});
    d.Cuts = region.Cuts.value_or(CutList{});
    d.Fades = envelopeForLoad(region.Fades, N);
    target = std::move(d);
    return Outcome::Done;
}

// The checks run in this order: the clipboard's own file and any name not ending in .WAV are
// ignored quietly. A file already open in either pane is refused, whichever pane is asked for.
OpResult EditorEngine::openFile(Pane pane, const fs::path& path, const Progress& progress) {
    if (path == clipboard_.wavPath()) return result(Outcome::Ignored);
    const std::string ext = upperExtension(path);
    if (ext != ".WAV") return result(Outcome::Ignored);
    const fs::path full = fs::absolute(path);
    if (full == ReferenceFileName) return result(Outcome::Refused, MsgSameAsReference);
    if (full == EditFileName) return result(Outcome::Refused, MsgSameAsEdit);
    PcmInfo info;
    std::string name;
    // On a refused format, checkFormat names the format, and that name goes out as the message
    // prefix.
    switch (checkFormat(full, info, &name)) {
    case FormatCheck::Refused: {
        OpResult r = result(Outcome::Refused, MsgFormatRefused);
        r.prefix = name;
        return r;
    }
    case FormatCheck::NoData: return result(Outcome::Refused, MsgNoAudio);
    case FormatCheck::Unreadable: return result(Outcome::Refused, MsgUnreadable);
    case FormatCheck::Accepted: break;
    }
    WaveRegion region;
    // A freshly opened file plays from its first sample to its last and has no marker, cut or
    // envelope lists.
    region.EndPos = info.samples();
    Document& target = document(pane);
    std::string why;
    // Suspending recording makes the marker, envelope and cut snapshots give nothing while the
    // document is being replaced.
    RecordingSuspended = true;
    const Outcome o = loadInto(target, full, region, progress, &why);
    RecordingSuspended = false;
    // A cancelled load returns with no message key.
    if (o != Outcome::Done) return result(o, o == Outcome::Failed ? MsgUnreadable : "", why);
    // A new edit document starts unmodified with an empty undo stack. EditFileName is set before
    // ResetUndo, so the cleanup of temporary files keeps the file just opened.
    if (pane == Pane::Edit) {
        EditFileName = full;
        Modified = false;
        ResetUndo();
        noteForRecovery();
    } else {
        ReferenceFileName = full;
    }
    ActivePane = pane;
    return result(Outcome::Done);
}

OpResult EditorEngine::openVoiceFile(Pane pane, const fs::path& zka, const fs::path& wavTarget,
                                     VoiceConverter& converter, const Progress& progress) {
    // The voice file must end in .ZKA, compared case-insensitively.
    if (zka == clipboard_.wavPath() || upperExtension(zka) != ".ZKA") return result(Outcome::Ignored);
    const fs::path full = fs::absolute(wavTarget);
    // The conversion would overwrite its target: a file open in either pane is refused before it
    // is touched.
    if (full == ReferenceFileName) return result(Outcome::Refused, MsgSameAsReference);
    // edit_.FileName can differ from EditFileName once an edit has moved the document into a
    // temporary file, so both are checked, along with the clipboard's file.
    if (full == EditFileName || full == edit_.FileName || full == reference_.FileName ||
        full == clipboard_.wavPath())
        return result(Outcome::Refused, MsgSameAsEdit);
    // A failed decompression returns Failed with no message. On success, openFile runs its own
    // checks on the converted file.
    if (!converter.file_decompress(zka, full)) return result(Outcome::Failed);
    return openFile(pane, full, progress);
}

void EditorEngine::closeFile(Pane pane) {
    // Closing the edit pane keeps the undo stack; closeWindow clears it. The active pane falls
    // back to the other pane if that pane is still open.
    if (pane == Pane::Edit) {
        edit_ = Document{};
        EditFileName.clear();
        Modified = false;
        noteForRecovery();
        ActivePane = reference_.open ? Pane::Reference : Pane::None;
    } else {
        reference_ = Document{};
        ReferenceFileName.clear();
        ActivePane = edit_.open ? Pane::Edit : Pane::None;
    }
}

void EditorEngine::closeWindow() {
    // The edit pane is closed before ResetUndo, so the cleanup runs with an empty path and keeps
    // no temporary file.
    closeFile(Pane::Reference);
    closeFile(Pane::Edit);
    ResetUndo();
}

// ---- writing ----

namespace {

// Where a save of `path` writes: a symbolic link is followed to the file it names (also when
// that file does not exist yet), so the link stays a link and its target gets the new contents.
fs::path followLinks(fs::path path) {
    // Each link target is resolved against the link's own folder: /a/b/link pointing to ../c.wav
    // gives /a/c.wav. A read error returns the last path reached, and so does a chain still
    // unresolved after 40 hops.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        const fs::path to = fs::read_symlink(path, ec);
        if (ec) return path;
        path = (to.is_absolute() ? to : path.parent_path() / to).lexically_normal();
    }
    return path;
}

// The new file takes over the permissions (and, where allowed, owner and group) of the file it
// replaces, as an editor's save keeps them.
void keepAttributesOf(const fs::path& replaced, int fd) {
    struct stat st {};
    // A missing file or one that is not regular passes nothing on. Owner and group change only
    // when they differ from the effective IDs, and failures of either call are ignored.
    if (::stat(replaced.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd, st.st_uid, st.st_gid);
    (void)::fchmod(fd, st.st_mode & 07777);
}

}  // namespace

OpResult EditorEngine::writeStaged(const fs::path& requested, const std::vector<ByteRange>& ranges, uint32_t rate,
                                   const SampleFilter& filter, const Progress& progress) {
    std::string why;
    // The write goes to the file the link names, so a save through a link replaces the target and
    // leaves the link in place.
    const fs::path path = followLinks(requested);
    // What a save killed part way left beside its target (hidden, as large as the document) goes
    // first; a save still running elsewhere holds its file's lock and keeps it.
    removeStaleStagedFiles(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    auto staged = StagedFile::create(path, &why);
    if (!staged) return result(Outcome::Failed, MsgTooShort, why);
    std::FILE* stream = staged->openStream(&why);
    if (!stream) return result(Outcome::Failed, MsgTooShort, why);
    const WriteStatus s = writePcmWav(fileno(stream), path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                                      rate, ranges, io_, progress, filter, &why);
    // Attributes are copied while the stream is still open, and only after a complete write.
    if (s == WriteStatus::Ok) keepAttributesOf(path, fileno(stream));
    const bool closed = std::fclose(stream) == 0;
    // On a failed or cancelled write, nothing is committed and the result comes straight from the
    // write status.
    if (s != WriteStatus::Ok) return fromWrite(s, why, MsgTooShort);  // the staged file goes with `staged`
    // Commit runs only when the stream closed without error, so data that failed to flush never
    // replaces the target.
    if (!closed || !staged->commit(true, &why)) return result(Outcome::Failed, MsgTooShort, why);
    return result(Outcome::Done);
}

namespace {

// The same file, under this name or another (a link, another spelling).
bool sameFile(const fs::path& a, const fs::path& b) {
    // Empty paths never match. When fs::equivalent cannot compare, for example because a file is
    // missing, the answer is false.
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::optional<OpResult> EditorEngine::refuseSaveTarget(const fs::path& target, bool reloadsEdit) const {
    // The editor's own folder holds the clipboard and the documents it deletes again.
    std::error_code ec;
    // Both the folder as given and the folder behind a link are checked against the temporary
    // folder.
    if (fs::equivalent(target.parent_path(), temp_.folder(), ec) ||
        fs::equivalent(followLinks(target).parent_path(), temp_.folder(), ec))
        return result(Outcome::Refused, MsgTooShort, "a file of the editor's temporary folder");
    if (reference_.open && sameFile(target, reference_.FileName)) return result(Outcome::Refused, MsgSameAsReference);
    // Writing onto the edit file is allowed only for a save that then reloads it, and only under
    // the same spelling. The same file reached through a link or another name is still refused.
    if (edit_.open && sameFile(target, edit_.FileName) && !(reloadsEdit && target == edit_.FileName))
        return result(Outcome::Refused, MsgSameAsEdit);
    return std::nullopt;
}

// Whatever push returns has fallen off the bottom of the stack.
void EditorEngine::pushUndo(std::optional<UndoRecord> record) {
    // A gesture record taken before this step describes a state that is gone: pushed later, its
    // Undo would put old markers on the new document.
    PendingUndo.reset();
    // A document that fell off the stack can never be gone back to: its file goes now, not
    // with the whole stack, so fifty long edits do not keep fifty copies on the disk.
    std::optional<UndoRecord> dropped = undo_.push(std::move(record));
    // The dropped document's file is deleted only when no record still on the stack reads it.
    if (dropped && dropped->kind == UndoDocument && !undo_.reads(dropped->snapshot.FileName))
        temp_.DeleteTempFile(dropped->snapshot.FileName, edit_.FileName);
}

void EditorEngine::keepForUndo(const fs::path& file) {
    // Only a file that some undo record reads needs to be kept.
    if (!undo_.reads(file.string())) return;
    // A second name in the temporary folder keeps the old contents once the save renames the
    // new file over `file`.
    std::string why;
    bool kept = false;
    // The temporary file is only reserved for its name; its descriptor is closed at once.
    if (auto t = temp_.create(&why)) {
        ::close(t->fd);
        // The hard link is made under a side name and then renamed over the reserved temporary
        // name. That name then refers to the old contents, whatever the save later does to `file`.
        const fs::path link = t->path.string() + ".old";
        std::error_code ec;
        // Through a symbolic link to the file the save replaces.
        kept = ::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) == 0 &&
               ::rename(link.c_str(), t->path.c_str()) == 0;
        if (kept) {
            temp_.add(t->path);
            // The new name is registered with the temporary store, and the undo records that read
            // `file` now read it instead.
            undo_.repoint(file.string(), t->path.string());
        } else {
            fs::remove(link, ec);
            fs::remove(t->path, ec);
        }
    }
    // Without a second name (another drive), Undo cannot go back past the save.
    if (!kept) undo_.dropThrough(file.string());
}

// A document saved elsewhere stays the edit document, still marked modified. A save onto its own
// file reloads it from disk.
OpResult EditorEngine::SaveAs(const fs::path& path, const Progress& progress) {
    if (!edit_.open) return result(Outcome::Ignored);
    const fs::path target = fs::absolute(path);
    if (auto refused = refuseSaveTarget(target, true)) return *refused;
    // The source is opened before keepForUndo, which can repoint undo records but does not touch
    // the edit file.
    InputFile in(edit_.FileName);
    if (!in.ok()) return result(Outcome::Failed, MsgTooShort, "cannot read " + edit_.FileName.string());
    if (target != edit_.FileName) keepForUndo(target);
    // Only the play range StartPos..EndPos is written, and the envelope is applied with StartPos
    // as its origin.
    OpResult r = writeStaged(target, {samplesOf(in.fd(), edit_.info, edit_.StartPos, edit_.EndPos)},
                             edit_.info.sampleRate, envelopeFilter(edit_.Fades, edit_.StartPos), progress);
    if (!r.done() || target != edit_.FileName) return r;
    // Saved onto the file it is read from: the file on disk is now the document.
    WaveRegion region;
    PcmInfo info;
    // If the saved file cannot be read back, the region is left empty, and loadInto reports the
    // failure.
    region.EndPos = readPcmInfo(target, info) ? info.samples() : 0;
    RecordingSuspended = true;
    std::string why;
    const Outcome o = loadInto(edit_, target, region, {}, &why);
    RecordingSuspended = false;
    // The old document no longer matches its file on disk, so a failed reload closes the edit
    // pane.
    if (o != Outcome::Done) {
        closeFile(Pane::Edit);
        return result(Outcome::Failed, MsgTooShort, why);
    }
    Modified = false;
    // The undo stack is cleared because its records describe a file that has just been rewritten.
    ResetUndo();
    noteForRecovery();
    return r;
}

OpResult EditorEngine::SaveBlock(Pane pane, const fs::path& path, int64_t screenWidth, const Progress& progress) {
    Document& d = document(pane);
    if (!d.open || !d.hasSelection()) return result(Outcome::Ignored);
    // Selections narrower than the screen are refused: with a width of 800, a 500-sample selection
    // cannot be saved.
    if (d.SelEnd - d.SelStart < screenWidth) return result(Outcome::Refused, MsgTooShort);
    if (auto refused = refuseSaveTarget(fs::absolute(path), false)) return *refused;
    InputFile in(d.FileName);
    if (!in.ok()) return result(Outcome::Failed, MsgTooShort, "cannot read " + d.FileName.string());
    // A target read by an undo record gets its second name before the write replaces it.
    keepForUndo(fs::absolute(path));
    return writeStaged(fs::absolute(path), {samplesOf(in.fd(), d.info, d.SelStart, d.SelEnd)}, d.info.sampleRate,
                       envelopeFilter(d.Fades, d.SelStart), progress);
}

namespace {

// Writes ranges into a new temporary file; on failure the file is gone again.
OpResult writeTemp(TempStore& temp, const std::vector<ByteRange>& ranges, uint32_t rate, const EditIo& io,
                   const Progress& progress, fs::path& staged) {
    std::string why;
    auto t = temp.create(&why);
    if (!t) return result(Outcome::Failed, MsgEditFailed, why);
    const WriteStatus s = writePcmWav(t->fd, temp.folder(), rate, ranges, io, progress, {}, &why);
    // The descriptor is always closed, and a close failure after a complete write still counts as
    // Failed.
    const bool closed = ::close(t->fd) == 0;
    if (s != WriteStatus::Ok || !closed) {
        std::error_code ec;
        fs::remove(t->path, ec);  // made by us just now, under a fresh name
        return fromWrite(s == WriteStatus::Ok ? WriteStatus::Failed : s, why, MsgEditFailed);
    }
    staged = t->path;
    return result(Outcome::Done);
}

}  // namespace

// The temporary file goes to the clipboard store. If the store refuses it, the file is removed so
// it does not linger in the folder.
OpResult EditorEngine::writeClipboard(const std::vector<ByteRange>& ranges, uint32_t rate, const WaveRegion& region,
                                      bool writeRegionFile, const Progress& progress) {
    fs::path staged;
    OpResult r = writeTemp(temp_, ranges, rate, io_, progress, staged);
    if (!r.done()) return r;
    std::string why;
    if (!clipboard_.replace(staged, region, writeRegionFile, &why)) {
        std::error_code ec;
        fs::remove(staged, ec);
        return result(Outcome::Failed, MsgEditFailed, why);
    }
    return r;
}

// ---- clipboard and edit operations ----

OpResult EditorEngine::prepareCopy(Pane pane, fs::path& staged, WaveRegion& region, const Progress& progress) {
    // The clip's region is relative to the selection: it starts at 0, ends at the selection
    // length, and takes the markers and envelope inside S..E.
    Document& d = document(pane);
    const int64_t S = d.SelStart, E = d.SelEnd;
    InputFile in(d.FileName);
    if (!in.ok()) return result(Outcome::Failed, MsgEditFailed, "cannot read " + d.FileName.string());
    region = WaveRegion{};
    region.EndPos = E - S;
    region.Markers = markersOfRange(d.Markers, S, E);
    region.Fades = envelopeOfRange(d.Fades, S, E);
    return writeTemp(temp_, {samplesOf(in.fd(), d.info, S, E)}, d.info.sampleRate, io_, progress, staged);
}

// ClipFromReference changes only for the EditButton and Reference commands. Any other command
// leaves it as it was.
OpResult EditorEngine::Copy(Pane pane, CopyCommand command, const Progress& progress) {
    Document& d = document(pane);
    if (!d.open || !d.hasSelection()) return result(Outcome::Ignored);
    fs::path staged;
    WaveRegion region;
    OpResult r = prepareCopy(pane, staged, region, progress);
    if (!r.done()) return r;
    std::string why;
    // The clipboard is replaced together with its region file. If it refuses, the staged copy is
    // removed.
    if (!clipboard_.replace(staged, region, true, &why)) {
        std::error_code ec;
        fs::remove(staged, ec);
        return result(Outcome::Failed, MsgEditFailed, why);
    }
    if (command == CopyCommand::EditButton) ClipFromReference = 0;
    if (command == CopyCommand::Reference) ClipFromReference = 1;
    return r;
}

// The steps run in this order: write, load, commit callback, then the undo push and the swap. A
// failure at any step deletes the new file and leaves the current document and the clipboard
// untouched.
OpResult EditorEngine::replaceEditDocument(const std::vector<ByteRange>& ranges, const WaveRegion& lists,
                                           const Progress& progress, const Commit& commit) {
    std::string why;
    auto t = temp_.create(&why);
    if (!t) return result(Outcome::Failed, MsgEditFailed, why);
    // The file is registered at once so that DeleteTempFile can remove it on every failure path
    // below.
    temp_.add(t->path);
    const WriteStatus s = writePcmWav(t->fd, temp_.folder(), edit_.info.sampleRate, ranges, io_, progress, {}, &why);
    const bool closed = ::close(t->fd) == 0;
    if (s != WriteStatus::Ok || !closed) {
        temp_.DeleteTempFile(t->path, edit_.FileName);
        return fromWrite(s == WriteStatus::Ok ? WriteStatus::Failed : s, why, MsgEditFailed);
    }
    Document next;
    RecordingSuspended = true;
    // The new document takes its positions and lists from `lists`, not from the file.
    const Outcome o = loadInto(next, t->path, lists, progress, &why);
    RecordingSuspended = false;
    if (o != Outcome::Done) {
        temp_.DeleteTempFile(t->path, edit_.FileName);
        return result(o, o == Outcome::Failed ? MsgEditFailed : "", why);
    }
    // The commit callback is the last step that can fail. Cut and InsertBlank use it to replace
    // the clipboard only once the new document has loaded.
    if (commit && !commit(&why)) {
        temp_.DeleteTempFile(t->path, edit_.FileName);
        return result(Outcome::Failed, MsgEditFailed, why);
    }
    // The snapshot is taken before edit_ is replaced, so Undo reloads the document's previous
    // file.
    pushUndo(SnapshotDocument());
    edit_ = std::move(next);
    Modified = true;
    noteForRecovery();
    return result(Outcome::Done);
}

bool EditorEngine::clipboardHasData() const {
    const WaveRegion& c = clipboard_.region();
    std::error_code ec;
    // The clipboard needs at least one sample in its region and a file on disk.
    return c.EndPos - c.StartPos >= 1 && fs::exists(clipboard_.wavPath(), ec);
}

namespace {

// The clipboard's samples StartPos..EndPos at another rate, in a new temporary file; the region's
// positions follow. Nothing when it cannot be made.
std::optional<fs::path> convertClip(TempStore& temp, const fs::path& wav, const PcmInfo& info, WaveRegion& region,
                                    uint32_t rate, std::string* why) {
    // The clipboard's range is resampled through floats in chunks of EditChunkBytes/2 samples.
    // Once `ok` turns false the loop stops, and the file is removed at the end.
    auto t = temp.create(why);
    if (!t) return std::nullopt;
    std::FILE* out = ::fdopen(t->fd, "wb");
    if (!out) {
        ::close(t->fd);
        std::error_code ec;
        fs::remove(t->path, ec);
        return std::nullopt;
    }
    auto writer = WaveWriter::create(out, rate, 16, 1, why);
    InputFile in(wav);
    bool ok = writer && in.ok();
    FormatConverter converter(info.sampleRate, 1, rate, 1);
    std::vector<int16_t> raw(EditChunkBytes / 2);
    std::vector<float> floats, converted;
    std::vector<uint8_t> bytes;
    const int64_t from = std::clamp<int64_t>(region.StartPos, 0, info.samples());
    const int64_t to = std::clamp<int64_t>(region.EndPos, from, info.samples());
    for (int64_t at = from; ok && at < to;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(raw.size()), to - at));
        const auto off = static_cast<off_t>(info.dataOffset + static_cast<uint64_t>(at) * 2);
        ok = ::pread(in.fd(), raw.data(), n * 2, off) == static_cast<ssize_t>(n * 2);
        floats.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
        // Dividing by 32768 maps the 16-bit range onto -1..1.
        for (float& f : floats) f /= 32768.0f;
        converted.clear();
        ok = ok && converter.process(floats, converted);
        bytes.clear();
        floatToPcm(converted, 16, bytes);
        ok = ok && writer->append(bytes);
        at += static_cast<int64_t>(n);
    }
    converted.clear();
    // The converter may still hold samples after the last chunk; the flush writes them out.
    ok = ok && converter.flush(converted);
    bytes.clear();
    floatToPcm(converted, 16, bytes);
    ok = ok && writer->append(bytes);
    // The sample count is read from the writer before it is closed and later bounds the scaled
    // positions.
    const int64_t samples = writer ? static_cast<int64_t>(writer->dataSize() / 2) : 0;
    ok = writer && writer->close() && ok;
    if (!ok) {
        if (why && why->empty()) *why = "cannot convert the clipboard";
        std::error_code ec;
        fs::remove(t->path, ec);
        return std::nullopt;
    }
    // Positions move relative to the range start and scale by the rate ratio. From 0 at 44100 Hz
    // to 22050 Hz, a marker at 44100 lands at 22050. Positions before the range become 0, and
    // those past the end become the new length.
    auto scale = [&](int64_t p) { return std::clamp<int64_t>((p - from) * rate / info.sampleRate, 0, samples); };
    if (region.Markers) {
        MarkerList moved;
        for (Marker m : region.Markers->items()) {
            m.Offset = scale(m.Offset);
            // Markers are inserted again so that the list stays sorted by offset.
            moved.insert(m);
        }
        region.Markers = moved;
    }
    for (EnvelopePoint& p : region.Fades) p.Position = scale(p.Position);
    // The converted file holds only the range, so the region now starts at 0.
    region.StartPos = 0;
    region.EndPos = samples;
    return t->path;
}

}  // namespace

OpResult EditorEngine::Paste(const Progress& progress) {
    if (!edit_.open) return result(Outcome::Ignored);
    // Another program may have filled the clipboard since: its region goes with its audio.
    clipboard_.refresh();
    if (!clipboardHasData()) return result(Outcome::Ignored);
    PcmInfo info;
    if (!readPcmInfo(clipboard_.wavPath(), info)) return result(Outcome::Failed, MsgEditFailed, "cannot read the clipboard");
    // A clip at the document's rate is pasted straight from the clipboard file.
    if (info.sampleRate == edit_.info.sampleRate)
        return pasteFrom(clipboard_.wavPath(), clipboard_.region(), ClipFromReference == 1, progress);
    // A clipboard of another rate goes in converted to the document's rate.
    WaveRegion region = clipboard_.region();
    std::string why;
    auto converted = convertClip(temp_, clipboard_.wavPath(), info, region, edit_.info.sampleRate, &why);
    if (!converted) return result(Outcome::Failed, MsgEditFailed, why);
    // The converted file is removed whatever the paste's outcome.
    OpResult r = pasteFrom(*converted, region, ClipFromReference == 1, progress);
    std::error_code ec;
    fs::remove(*converted, ec);
    return r;
}

OpResult EditorEngine::pasteFrom(const fs::path& wav, const WaveRegion& clip, bool fromReference,
                                 const Progress& progress, const Commit& commit) {
    PcmInfo clipInfo;
    // Only 16-bit mono at the document's rate is accepted, because the byte ranges below are
    // joined without conversion.
    if (!readPcmInfo(wav, clipInfo) || clipInfo.bitsPerSample != 16 || clipInfo.channels != 1)
        return result(Outcome::Failed, MsgEditFailed, "cannot read the clipboard");
    if (clipInfo.sampleRate != edit_.info.sampleRate)
        return result(Outcome::Failed, MsgEditFailed, "the clipboard has another sample rate");
    // The clip goes in at the locator. In a 1000-sample document with the locator at 400 and a
    // 100-sample clip, the result is doc 0..400, then clip, then doc 400..1000: 1100 samples, with
    // 400..500 selected.
    const int64_t P = std::clamp<int64_t>(edit_.Locator, 0, edit_.samples());
    const int64_t cs = std::clamp<int64_t>(clip.StartPos, 0, clipInfo.samples());
    const int64_t ce = std::clamp<int64_t>(clip.EndPos, cs, clipInfo.samples());
    const int64_t L = ce - cs;
    if (L < 1) return result(Outcome::Ignored);

    InputFile doc(edit_.FileName), clipFile(wav);
    if (!doc.ok() || !clipFile.ok()) return result(Outcome::Failed, MsgEditFailed, "cannot read the sources");
    WaveRegion lists;
    lists.StartPos = 0;
    lists.EndPos = edit_.samples() + L;
    lists.Markers = markersAfterPaste(edit_.Markers, clip.Markers.value_or(MarkerList{}), P, L, rng_);
    lists.Fades = envelopeAfterPaste(edit_.Fades, clip.Fades, P, L);
    // A paste marked as coming from the reference keeps only the first two points of the merged
    // envelope.
    if (fromReference && lists.Fades.size() > 2) lists.Fades.resize(2);
    // The pasted document starts without cut entries.
    lists.Cuts = CutList{};
    OpResult r = replaceEditDocument({samplesOf(doc.fd(), edit_.info, 0, P), samplesOf(clipFile.fd(), clipInfo, cs, ce),
                                      samplesOf(doc.fd(), edit_.info, P, edit_.samples())},
                                     lists, progress, commit);
    if (!r.done()) return r;
    setSelection(Pane::Edit, P, P + L);
    edit_.Locator = P;
    return r;
}

OpResult EditorEngine::Delete(int64_t screenWidth, const Progress& progress) {
    return deleteSelection(screenWidth, progress, {});
}

OpResult EditorEngine::deleteSelection(int64_t screenWidth, const Progress& progress, const Commit& commit) {
    if (!edit_.open || !edit_.hasSelection()) return result(Outcome::Ignored);
    const int64_t S = edit_.SelStart, E = edit_.SelEnd, N = edit_.samples();
    // The delete is refused if the document left behind would be narrower than the screen. With
    // N=10000, a selection of 2000..9500 and a width of 800, the 2500 samples left are enough.
    if (N - (E - S) < screenWidth) return result(Outcome::Refused, MsgTooShort);
    InputFile doc(edit_.FileName);
    if (!doc.ok()) return result(Outcome::Failed, MsgEditFailed, "cannot read " + edit_.FileName.string());
    WaveRegion lists;
    lists.EndPos = N - (E - S);
    // Markers, envelope and cuts inside the selection are handled by the rules; positions after it
    // move back by E-S.
    lists.Markers = markersAfterDelete(edit_.Markers, S, E);
    lists.Fades = envelopeAfterDelete(edit_.Fades, S, E, N);
    lists.Cuts = cutsAfterDelete(edit_.Cuts, S, E);
    OpResult r = replaceEditDocument({samplesOf(doc.fd(), edit_.info, 0, S), samplesOf(doc.fd(), edit_.info, E, N)},
                                     lists, progress, commit);
    // The locator moves to where the selection began.
    if (r.done()) edit_.Locator = S;
    return r;
}

OpResult EditorEngine::Cut(CopyCommand command, int64_t screenWidth, const Progress& progress) {
    if (!edit_.open || !edit_.hasSelection()) return result(Outcome::Ignored);
    // The refusal comes before the copy, so a refused Cut keeps the old clipboard.
    if (edit_.samples() - (edit_.SelEnd - edit_.SelStart) < screenWidth) return result(Outcome::Refused, MsgTooShort);
    // The copy becomes the clipboard only once the shorter document is in place, so a Cut that
    // fails or is cancelled anywhere keeps the old clipboard too.
    fs::path staged;
    WaveRegion region;
    // The copy is staged first. deleteSelection repeats the width check and replaces the clipboard
    // through its commit step.
    OpResult r = prepareCopy(Pane::Edit, staged, region, progress);
    if (!r.done()) return r;
    r = deleteSelection(screenWidth, progress,
                        [&](std::string* why) { return clipboard_.replace(staged, region, true, why); });
    // A result that is not done means the clipboard was never replaced, so the staged copy is
    // removed.
    if (!r.done()) {
        std::error_code ec;
        fs::remove(staged, ec);
        return r;
    }
    // Only the EditButton command resets ClipFromReference here.
    if (command == CopyCommand::EditButton) ClipFromReference = 0;
    return r;
}

OpResult EditorEngine::Trim(int64_t screenWidth, const Progress& progress) {
    if (!edit_.open || !edit_.hasSelection()) return result(Outcome::Ignored);
    const int64_t S = edit_.SelStart, E = edit_.SelEnd;
    // Trim keeps only the selection, so it must be at least a screen wide. The cut list starts
    // empty.
    if (E - S < screenWidth) return result(Outcome::Refused, MsgTooShort);
    InputFile doc(edit_.FileName);
    if (!doc.ok()) return result(Outcome::Failed, MsgEditFailed, "cannot read " + edit_.FileName.string());
    WaveRegion lists;
    lists.EndPos = E - S;
    lists.Markers = markersOfRange(edit_.Markers, S, E);
    lists.Fades = envelopeOfRange(edit_.Fades, S, E);
    lists.Cuts = CutList{};
    return replaceEditDocument({samplesOf(doc.fd(), edit_.info, S, E)}, lists, progress);
}

OpResult EditorEngine::InsertBlank(const Progress& progress) {
    if (!edit_.open) return result(Outcome::Ignored);
    // The blank is one second long: `rate` samples of zero bytes read from /dev/zero.
    const int64_t rate = edit_.info.sampleRate;
    InputFile zero("/dev/zero");
    if (!zero.ok()) return result(Outcome::Failed, MsgEditFailed, "cannot open /dev/zero");
    WaveRegion region;
    region.EndPos = rate;
    region.Markers = MarkerList{};
    region.Fades = {{0, UnityLevel}, {rate, UnityLevel}};
    // Envelope points inside the selection, with an offset strictly between 0 and one second, are
    // copied into the blank. At 8000 Hz with the selection starting at 1000, a point at 3000 lands
    // at 2000.
    if (edit_.hasSelection())
        for (const EnvelopePoint& p : edit_.Fades)
            if (p.Position >= edit_.SelStart && p.Position <= edit_.SelEnd && p.Position - edit_.SelStart > 0 &&
                p.Position - edit_.SelStart < rate)
                addPoint(region.Fades, p.Position - edit_.SelStart, p.Level);
    // The second of silence is pasted from its own file and becomes the clipboard only once the
    // longer document is in place, so a failure anywhere keeps the old clipboard.
    fs::path staged;
    OpResult r = writeTemp(temp_, {ByteRange{zero.fd(), 0, static_cast<uint64_t>(rate) * 2}}, edit_.info.sampleRate,
                           io_, {}, staged);
    if (!r.done()) return r;
    // The paste is marked as coming from the reference. The clipboard is replaced without a region
    // file, and only inside the commit step.
    r = pasteFrom(staged, region, true, progress,
                  [&](std::string* why) { return clipboard_.replace(staged, region, false, why); });
    if (!r.done()) {
        std::error_code ec;
        fs::remove(staged, ec);
        return r;
    }
    // After the blank, the clipboard counts as coming from the reference.
    ClipFromReference = 1;
    return r;
}

// ---- undo ----

std::optional<UndoRecord> EditorEngine::SnapshotMarkers() const {
    // Gives nothing while a load runs or no document is open. The Modified flag is stored so Undo
    // can restore it.
    if (RecordingSuspended || !edit_.open) return std::nullopt;
    UndoRecord r{UndoMarkers, {}, Modified};
    r.snapshot.Markers = edit_.Markers;
    // Markers A and B go with the list, so that dragging either is undone like a named marker.
    r.snapshot.StartPos = edit_.StartPos;
    r.snapshot.EndPos = edit_.EndPos;
    return r;
}
std::optional<UndoRecord> EditorEngine::SnapshotEnvelope() const {
    if (RecordingSuspended || !edit_.open) return std::nullopt;
    UndoRecord r{UndoEnvelope, {}, Modified};
    r.snapshot.Fades = edit_.Fades;
    return r;
}
std::optional<UndoRecord> EditorEngine::SnapshotCuts() const {
    if (RecordingSuspended || !edit_.open) return std::nullopt;
    UndoRecord r{UndoCuts, {}, Modified};
    r.snapshot.Cuts = edit_.Cuts;
    return r;
}
// Unlike the list snapshots, this one is taken even while recording is suspended. The file stamp
// lets Undo detect a file that changed afterwards.
std::optional<UndoRecord> EditorEngine::SnapshotDocument() const {
    if (!edit_.open) return std::nullopt;
    UndoRecord r{UndoDocument, {}, Modified};
    r.snapshot.FileName = edit_.FileName.string();
    r.snapshot.StartPos = edit_.StartPos;
    r.snapshot.EndPos = edit_.EndPos;
    r.snapshot.Position = edit_.Position;
    r.snapshot.Markers = edit_.Markers;
    r.snapshot.Cuts = edit_.Cuts;
    r.snapshot.Fades = edit_.Fades;
    stampFile(edit_.FileName, r);
    return r;
}

// The stamp is inode, size and modification time in nanoseconds. A file that cannot be stat'ed
// leaves the record unchanged and returns false.
bool EditorEngine::stampFile(const fs::path& file, UndoRecord& r) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    r.fileId = static_cast<uint64_t>(st.st_ino);
    r.fileSize = static_cast<uint64_t>(st.st_size);
    r.fileTimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

OpResult EditorEngine::Undo() {
    // An empty stack or a closed document clears the stack and reports failure.
    if (undo_.empty() || !edit_.open) {
        ResetUndo();
        return result(Outcome::Failed, MsgUndoFailed);
    }
    // A half-made gesture record no longer matches the document once a step is undone.
    PendingUndo.reset();
    UndoRecord r = undo_.pop();
    switch (r.kind) {
    case UndoMarkers:
        edit_.Markers = r.snapshot.Markers.value_or(MarkerList{});
        // Restored play positions are clamped to the current length.
        edit_.StartPos = std::clamp<int64_t>(r.snapshot.StartPos, 0, edit_.samples());
        edit_.EndPos = std::clamp<int64_t>(r.snapshot.EndPos, edit_.StartPos, edit_.samples());
        break;
    case UndoEnvelope: edit_.Fades = r.snapshot.Fades; break;
    case UndoCuts:
        edit_.Cuts = r.snapshot.Cuts.value_or(CutList{});
        // Undoing a cut change also clears the selection.
        edit_.SelStart = edit_.SelEnd = -1;
        break;
    case UndoDocument: {
        const fs::path current = edit_.FileName;
        UndoRecord now;
        // The file is reloaded only if inode, size and time all match the record.
        if (!stampFile(r.snapshot.FileName, now) || now.fileId != r.fileId || now.fileSize != r.fileSize ||
            now.fileTimeNs != r.fileTimeNs) {
            // Gone, or rewritten by another program: its positions and lists would not fit it.
            ResetUndo();
            return result(Outcome::Failed, MsgUndoFailed, "the file changed: " + r.snapshot.FileName);
        }
        Document older;
        std::string why;
        RecordingSuspended = true;
        // The snapshot supplies positions and lists for the load.
        const Outcome o = loadInto(older, r.snapshot.FileName, r.snapshot, {}, &why);
        RecordingSuspended = false;
        if (o != Outcome::Done) {
            ResetUndo();
            return result(Outcome::Failed, MsgUndoFailed, why);
        }
        // The snapshot's envelope is the document's own; the load rule would only rebuild it.
        older.Fades = r.snapshot.Fades;
        edit_ = std::move(older);
        noteForRecovery();
        // The file the document read until now is deleted once the older document is in place; the
        // restored document's file is kept.
        temp_.DeleteTempFile(current, edit_.FileName);
        break;
    }
    default: break;
    }
    // The Modified flag returns to what it was when the record was taken.
    Modified = r.Modified;
    return result(Outcome::Done);
}

void EditorEngine::ResetUndo() {
    undo_.clear();
    PendingUndo.reset();
    // Temporary files go with the stack, except the file the open edit document reads.
    temp_.DeleteTempFiles(edit_.open ? edit_.FileName : fs::path{});
}

void EditorEngine::selectionDragging() {
    // Only the first call of a gesture takes the snapshot, so the record holds the state from
    // before the drag.
    if (!PendingUndo) PendingUndo = SnapshotCuts();
}
void EditorEngine::selectionDragEnded() {
    bool inCut = false;
    // The record is pushed only if the selection ends up starting inside a cut entry. A cut at
    // Start 100 with Length 50 covers 100..149.
    if (edit_.hasSelection())
        for (const ::qbox::editor::Cut& c : edit_.Cuts)
            if (edit_.SelStart >= c.Start && edit_.SelStart < c.Start + c.Length) inCut = true;
    if (inCut) pushUndo(std::move(PendingUndo));
    PendingUndo.reset();
}
void EditorEngine::hoverMoved() {
    if (!PendingUndo) PendingUndo = SnapshotMarkers();
}
void EditorEngine::envelopeTrackBegin() {
    if (!PendingUndo) PendingUndo = SnapshotEnvelope();
}
void EditorEngine::trackEnded() {
    // Only a gesture that changed what its record holds is pushed: a click or a hover that moved
    // nothing would fill the stack with steps that undo nothing and push real edits off it.
    bool changed = false;
    // A record of any other kind always counts as changed.
    if (PendingUndo) {
        const WaveRegion& was = PendingUndo->snapshot;
        switch (PendingUndo->kind) {
        case UndoMarkers:
            changed = was.Markers.value_or(MarkerList{}) != edit_.Markers || was.StartPos != edit_.StartPos ||
                      was.EndPos != edit_.EndPos;
            break;
        case UndoEnvelope: changed = was.Fades != edit_.Fades; break;
        case UndoCuts: changed = was.Cuts.value_or(CutList{}) != edit_.Cuts; break;
        default: changed = true;
        }
    }
    if (changed) pushUndo(std::move(PendingUndo));
    PendingUndo.reset();
}

// ---- markers, envelope, selection ----

bool EditorEngine::AddMarker(int64_t position) {
    // Two markers are never added at the same offset.
    if (!edit_.open || edit_.Markers.indexAtOffset(position)) return false;
    // The snapshot is taken before the marker goes in, so Undo removes it.
    pushUndo(SnapshotMarkers());
    Marker m;
    // New markers get an ID from newMarkerId and the name "Marker".
    m.ID = newMarkerId(edit_.Markers, rng_);
    m.Offset = position;
    m.Name = "Marker";
    edit_.Markers.insert(m);
    Modified = true;
    return true;
}

bool EditorEngine::DeleteMarker(size_t index) {
    if (!edit_.open || index >= edit_.Markers.size()) return false;
    pushUndo(SnapshotMarkers());
    // A paired marker takes its partner with it. The partner is erased first, and the index shifts
    // down when the partner came before it: with index 5 and partner 2, index 4 is erased next.
    if (auto p = edit_.Markers.partnerOf(index)) {
        edit_.Markers.erase(*p);
        if (*p < index) --index;
    }
    edit_.Markers.erase(index);
    Modified = true;
    return true;
}

void EditorEngine::DeleteAllMarkers() {
    if (!edit_.open) return;
    edit_.Markers.clear();
    Modified = true;
}

void EditorEngine::ScaleUp() {
    if (!edit_.open) return;
    // The snapshot comes before the change and is pushed only if scaleEnvelope reports a change.
    // Each step multiplies by 2^(1/6), about 1.12 or 1 dB, so six steps double the level.
    auto snap = SnapshotEnvelope();
    if (scaleEnvelope(edit_.Fades, std::pow(2.0, 1.0 / 6.0))) {
        pushUndo(std::move(snap));
        Modified = true;
    }
}
void EditorEngine::ScaleDown() {
    if (!edit_.open) return;
    auto snap = SnapshotEnvelope();
    if (scaleEnvelope(edit_.Fades, std::pow(2.0, -1.0 / 6.0))) {
        pushUndo(std::move(snap));
        Modified = true;
    }
}
void EditorEngine::ScaleReset() {
    if (!edit_.open) return;
    // Every point returns to unity, and the step is pushed even when the points were already
    // there.
    pushUndo(SnapshotEnvelope());
    for (EnvelopePoint& p : edit_.Fades) p.Level = UnityLevel;
    Modified = true;
}

void EditorEngine::setSelection(Pane pane, int64_t a, int64_t b) {
    Document& d = document(pane);
    // Ends are clamped and put in order: 500 and 200 become 200..500. Equal ends become -1, -1,
    // which means no selection.
    a = std::clamp<int64_t>(a, 0, d.samples());
    b = std::clamp<int64_t>(b, 0, d.samples());
    if (a > b) std::swap(a, b);
    if (a == b) a = b = -1;
    d.SelStart = a;
    d.SelEnd = b;
}

void EditorEngine::SelectAllSwitch(Pane pane) {
    Document& d = document(pane);
    // The call toggles between the whole document and no selection.
    if (d.SelStart == 0 && d.SelEnd == d.samples()) setSelection(pane, -1, -1);
    else setSelection(pane, 0, d.samples());
}

// The selection is whole when it starts at the first sample and reaches the last.
bool EditorEngine::selectionIsWhole(const Document& d) const { return d.SelStart < 1 && d.SelEnd >= d.samples(); }

EditMenuState EditorEngine::editMenu() const {
    EditMenuState s;
    s.Undo = s.ResetUndo = CanUndo();
    s.Copy = s.SaveBlock = edit_.hasSelection();
    // Cut and Trim need a selection that leaves something outside it.
    s.Cut = s.Trim = s.Copy && !selectionIsWhole(edit_);
    PcmInfo clip;
    // The menu offers Paste only at the document's own rate. The paste button also appears for
    // another rate, which Paste then converts.
    s.Paste = edit_.samples() > 0 && clipboardHasData() && readPcmInfo(clipboard_.wavPath(), clip) &&
              clip.sampleRate == edit_.info.sampleRate;
    // Select All is offered only when the document has no cut entries.
    s.SelectAll = edit_.samples() > 0 && edit_.Cuts.empty();
    return s;
}

bool EditorEngine::pasteButtonEnabled() const { return edit_.samples() > 0 && clipboardHasData(); }

ReferenceMenuState EditorEngine::referenceMenu() const {
    ReferenceMenuState s;
    s.Copy = s.SaveBlock = reference_.hasSelection();
    s.SelectAll = reference_.samples() > 0 && reference_.Cuts.empty();
    return s;
}

}  // namespace qbox::editor
