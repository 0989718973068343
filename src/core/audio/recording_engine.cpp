/*
 * Records mono sound from an AudioInput into a voice file and saves it under a chosen name. start
 * writes a header to a fresh temporary file and starts the input, which hands batches to deliver
 * on its own thread. deliver gathers samples into codec frames, appends the encoded bytes, and
 * every SyncSeconds of audio pushes the file to disk outside the mutex; finish stops the input,
 * pads and encodes the last frame, syncs and closes. All engine state sits behind one mutex, and
 * generation_ tells a sync that returns late whether a new recording began meanwhile.
 * saveRecording rewrites the header's name fields and moves or copies the file into place;
 * recoverRecordingsBeside saves the leftovers of processes that are gone.
 */
#include "audio/recording_engine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "voice/voice_header.h"

namespace qbox {
namespace {

// Loops until all n bytes are written, retrying on EINTR and going on after short writes; a write
// of zero bytes counts as failure, so the loop cannot spin. On failure some of the bytes may
// already be written.
bool writeAll(int fd, const uint8_t* data, size_t n, std::string& why) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            why = w < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// Like writeAll, but at offset `at` plus what is done, so the descriptor's own file position is
// left as it was.
bool pwriteAll(int fd, const uint8_t* data, size_t n, off_t at, std::string& why) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, data + done, n - done, at + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            why = w < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += size_t(w);
    }
    return true;
}

}  // namespace

// Syncs the directory entry, which is what makes a created or renamed file last after a power cut;
// errno from fsync is kept across close so callers can report it.
bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

RecordingEngine::RecordingEngine(AudioInput& input) : input_(input) {}

RecordingEngine::~RecordingEngine() { finish(); }

// finish comes first, so a running recording is closed out before its state is reset. The input is
// started outside the lock, since it is handed this engine and its deliveries take the mutex.
bool RecordingEngine::start(const std::filesystem::path& tempFile, Quality quality, const std::string& codePage,
                            std::string* why) {
    finish();
    const QualityMode& mode = modeFor(quality);
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        path_ = tempFile;
        quality_ = quality;
        sampleRate_ = mode.sampleRate;
        failed_ = false;
        inputLost_ = false;
        failure_.clear();
        frameFill_ = 0;
        samplesIn_ = 0;
        syncedSamples_ = 0;
        durableSamples_ = 0;
        folderSynced_ = false;
        ++generation_;
        peak_ = 0;
        paused_ = false;

        VoiceHeader header = blankVoiceHeader();
        header[header_offset::QualityCode] = uint8_t(quality);
        MakeKestrelFileHeader(header, 16, int32_t(mode.sampleRate), 1, tempFile.string(), VoiceHeaderKind,
                              codePage.c_str());
        ::unlink(tempFile.c_str());
        // The name was unlinked just before, so this opens a new file rather than truncating an
        // old one in place.
        fd_ = ::open(tempFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) reason = std::strerror(errno);
        if (fd_ >= 0 && !writeAll(fd_, header.data(), header.size(), reason)) {
            ::close(fd_);
            fd_ = -1;
            ::unlink(tempFile.c_str());
        }
        if (fd_ < 0) {
            if (why) *why = tempFile.string() + ": " + reason;
            return false;
        }
        // fileBytes_ is the length written so far; appendLocked cuts a failed write back to it.
        fileBytes_ = off_t(header.size());
        codec_.vInitEncoder(quality);
        codec_.vSet_volume(256, 32);
        recording_ = true;
    }
    // When the input cannot start, the half-made file is closed and removed and recording_ stays
    // false.
    if (input_.start({mode.sampleRate, 1}, *this)) return true;
    std::lock_guard lock(mutex_);
    ::close(fd_);
    fd_ = -1;
    ::unlink(tempFile.c_str());
    recording_ = false;
    if (why) *why = "the sound input could not be opened";
    return false;
}

// Only the flag is set under the lock; deliver drops whatever still arrives while paused_ is set.
bool RecordingEngine::pause() {
    {
        std::lock_guard lock(mutex_);
        if (!recording_ || paused_) return false;
        paused_ = true;
    }
    input_.pause();
    return true;
}

bool RecordingEngine::resume() {
    {
        std::lock_guard lock(mutex_);
        if (!recording_ || !paused_) return false;
        paused_ = false;
    }
    input_.resume();
    return true;
}

// Encodes the full frame buffer: every sample halved (truncated toward zero) first.
bool RecordingEngine::encodeFrameLocked(std::vector<uint8_t>& out) {
    std::array<int16_t, VoiceCodec::FrameSamples> halved;
    // Example: 5 becomes 2 and -32768 becomes -16384.
    for (size_t i = 0; i < halved.size(); ++i) halved[i] = int16_t(frame_[i] / 2);
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> coded{};
    int n = 0;
    try {
        // A codec that throws or returns no bytes sets failure_ and leaves frameFill_ as it was;
        // the caller marks the recording failed.
        n = codec_.vEncode(halved, coded, modeFor(quality_).codecMode, 0);
    } catch (const std::exception& e) {
        failure_ = e.what();
        return false;
    }
    if (n <= 0) {
        failure_ = "the codec failed";
        return false;
    }
    out.insert(out.end(), coded.begin(), coded.begin() + n);
    frameFill_ = 0;
    return true;
}

// An empty batch, which a delivery that completes no frame gives, succeeds without writing.
bool RecordingEngine::appendLocked(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    std::string why;
    if (fd_ < 0 || !writeAll(fd_, bytes.data(), bytes.size(), why)) {
        failure_ = fd_ < 0 ? "the file is closed" : why;
        // A write the disk could take only part of would leave a cut record at the end, which
        // decodes as noise: the file is cut back to the frames it held before.
        if (fd_ >= 0 && ::ftruncate(fd_, fileBytes_) == 0) ::lseek(fd_, fileBytes_, SEEK_SET);
        return false;
    }
    fileBytes_ += off_t(bytes.size());
    return true;
}

// Keeps only the first loss and never overwrites an earlier failure_. It does not set failed_, so
// finish still encodes and keeps the samples gathered before.
void RecordingEngine::inputFailed(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (!recording_ || inputLost_) return;
    inputLost_ = true;
    if (!failed_) failure_ = "the sound input stopped: " + why;
}

// Runs on the input's thread. Samples fill frame_, each full frame is encoded into out_, and the
// whole batch goes to the file in one append after the loop.
void RecordingEngine::deliver(std::span<const int16_t> samples) {
    std::unique_lock lock(mutex_);
    if (!recording_ || paused_ || failed_) return;
    out_.clear();
    int peak = 0;
    for (const int16_t s : samples) {
        peak = std::max(peak, std::abs(int(s)));
        frame_[frameFill_++] = s;
        // A failed encode ends the batch at once: none of it is written, samplesIn_ and peak_ keep
        // their old values, and later deliveries return early on failed_.
        if (frameFill_ == frame_.size() && !encodeFrameLocked(out_)) {
            failed_ = true;
            return;
        }
    }
    // std::abs(-32768) is 32768, hence the clamp.
    peak_ = std::min(peak, 32767);
    samplesIn_ += samples.size();
    if (!appendLocked(out_)) {
        failed_ = true;
        return;
    }
    // What the file holds is pushed to the disk every few seconds of audio, so that a power cut
    // costs at most that much. The first time the folder is synced too, or the file itself may
    // not be there after the cut. Outside the lock, so that the window's status calls do not
    // wait for the disk, and on a descriptor of its own, which a Stop meanwhile cannot close.
    const uint64_t period = uint64_t(sampleRate_) * SyncSeconds;
    // A sync is tried once period samples have come in since the last try; samplesIn_ counts every
    // sample delivered, including those not yet encoded.
    if (samplesIn_ - syncedSamples_ < period) return;
    // Example: 1000 samples in with 40 still waiting in frame_ gives 960 in the file.
    const uint64_t upTo = samplesIn_ - frameFill_;  // the samples of the whole frames in the file
    syncedSamples_ = upTo;                          // not tried again before the next period
    // The duplicate refers to the same open file, so syncing it flushes the same data; if the dup
    // fails, fd is -1 and the sync counts as failed.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    const bool withFolder = !folderSynced_;
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
    const uint64_t generation = generation_;
    lock.unlock();
    std::string why;
    bool synced = fd >= 0 && ::fdatasync(fd) == 0;
    if (synced && withFolder) synced = syncFolder(folder);
    if (!synced) why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    lock.lock();
    if (generation != generation_ || !recording_) return;  // finished or started anew meanwhile
    if (synced) {
        durableSamples_ = upTo;
        folderSynced_ = true;
    } else if (!failed_) {
        failed_ = true;
        failure_ = "the recording cannot be written to the disk: " + why;
    }
}

// Returns whether the recording ended without failure; when nothing records it only reports
// failed_ of the last one. Called by start and the destructor.
bool RecordingEngine::finish() {
    {
        std::lock_guard lock(mutex_);
        if (!recording_) return !failed_;
    }
    input_.stop();  // outside the lock: it waits for a delivery that may be waiting for it
    std::lock_guard lock(mutex_);
    if (!recording_) return !failed_;  // finished by another caller meanwhile
    // After a failure the partial frame is dropped rather than padded.
    if (!failed_ && frameFill_ > 0) {
        // The last frame is filled up with silence.
        std::fill(frame_.begin() + long(frameFill_), frame_.end(), int16_t(0));
        out_.clear();
        if (!encodeFrameLocked(out_) || !appendLocked(out_)) failed_ = true;
    }
    // Each of these checks records its message only when no failure came before, so failure_ names
    // the first thing that went wrong.
    if (::fsync(fd_) != 0 && !failed_) {
        failed_ = true;
        failure_ = std::strerror(errno);
    }
    // The folder is synced here only when no periodic sync has done it already.
    if (!folderSynced_ && !syncFolder(path_.has_parent_path() ? path_.parent_path() : ".") && !failed_) {
        failed_ = true;
        failure_ = std::strerror(errno);
    }
    // The silence padding is not counted: durableSamples_ becomes what was delivered.
    if (!failed_) durableSamples_ = samplesIn_;
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        failure_ = std::strerror(errno);
    }
    fd_ = -1;
    codec_.vSet_volume(256, 256);
    recording_ = false;
    paused_ = false;
    return !failed_;
}

// elapsedMs counts all that was delivered, syncedMs what the last successful sync or finish made
// durable; at 8000 Hz, 12000 samples give 1500 ms. The max with 1 keeps a zero rate before any
// start from dividing by zero.
RecordingStatus RecordingEngine::status() const {
    std::lock_guard lock(mutex_);
    RecordingStatus s;
    s.recording = recording_;
    s.paused = paused_;
    s.failed = failed_;
    s.inputLost = inputLost_;
    s.failure = failure_;
    s.quality = quality_;
    s.elapsedMs = samplesIn_ * 1000 / std::max<uint32_t>(sampleRate_, 1);
    s.syncedMs = durableSamples_ * 1000 / std::max<uint32_t>(sampleRate_, 1);
    s.peak = peak_;
    return s;
}

// --- Saving -----------------------------------------------------------------------------------

namespace {

// A bare name has no parent path, so "." stands for the current folder.
std::filesystem::path folderOf(const std::filesystem::path& p) { return p.has_parent_path() ? p.parent_path() : "."; }

// Creates a file of a fresh hidden name beside `to` exclusively, so that no file of the user's
// is written over, whatever its name.
int createBeside(const std::filesystem::path& to, std::filesystem::path& made, std::string& why) {
    // Atomic and shared by every call, so two saves at once get different names; the process id in
    // the name keeps other runs apart.
    static std::atomic<uint32_t> counter{0};
    // The name is cut at 200 bytes so that the hidden name with its suffix fits wherever the
    // chosen one does.
    const std::string stem = "." + to.filename().string().substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%ld-%u.saving", long(::getpid()), unsigned(counter++));
        made = folderOf(to) / (stem + suffix);
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        // Only EEXIST moves on to the next name, at most 100 tries; errno of the last open is
        // reported.
        if (errno != EEXIST) break;
    }
    why = std::strerror(errno);
    return -1;
}

// Copies `from` to `to` through a fresh hidden name beside it, synced, then renamed into place.
bool copyInto(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::filesystem::path part;
    const int out = createBeside(to, part, why);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        }
        // Zero is end of file; a negative count has already set ok false.
        if (n <= 0) break;
        if (!writeAll(out, buffer.data(), size_t(n), why)) {
            ok = false;
            break;
        }
    }
    // The copy is synced before the rename, so after a crash the chosen name points at either the
    // old file or the whole copy.
    if (ok && ::fsync(out) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    ::close(in);
    if (ok && ::rename(part.c_str(), to.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    // On any failure the hidden copy is removed, so no partial file stays beside `to`.
    if (!ok) ::unlink(part.c_str());
    return ok;
}

// ASCII-only upper-casing, so .zka, .Zka and .ZKA all pass the extension check.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

SaveResult saveRecording(const std::filesystem::path& tempFile, const std::filesystem::path& chosen,
                         const std::string& codePage) {
    SaveResult r;
    r.where = tempFile;
    // Every early return leaves where at tempFile and outcome unset to Saved, telling the caller
    // where the recording still is.
    if (upper(chosen.extension().string()) != ".ZKA") {
        r.why = "only a .ZKA name can hold a recording";
        return r;
    }
    // The name fields are rewritten in the temporary file first, so the move is the last step.
    const int fd = ::open(tempFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        r.why = std::strerror(errno);
        return r;
    }
    // Only the bytes from header_offset::Name onward are taken from this header, so its quality
    // and rate do not reach the file.
    VoiceHeader names = blankVoiceHeader();
    names[header_offset::QualityCode] = uint8_t(Quality::SP);
    MakeKestrelFileHeader(names, 16, 8000, 1, chosen.string(), VoiceHeaderKind, codePage.c_str());
    std::array<uint8_t, VoiceHeaderSize - header_offset::Name> fields;
    std::copy(names.begin() + header_offset::Name, names.end(), fields.begin());
    auto ext = fields.begin() + (header_offset::Extension - header_offset::Name);
    // From the extension to the header's end everything becomes 0xFF, then the extension reads ZKA
    // whatever case the chosen name used.
    std::fill(ext, fields.end(), uint8_t(0xFF));
    std::copy_n("ZKA", 3, ext);
    std::string why;
    // pwrite at the fields' offset leaves the audio after the header untouched.
    const bool rewritten = pwriteAll(fd, fields.data(), fields.size(), off_t(header_offset::Name), why) &&
                           ::fsync(fd) == 0;
    ::close(fd);
    if (!rewritten) {
        // why is empty only when the write succeeded and fsync failed; errno is reported then.
        r.why = why.empty() ? std::strerror(errno) : why;
        return r;
    }
    if (::rename(tempFile.c_str(), chosen.c_str()) == 0) {
        // The move itself is made to last; it has happened either way, so a failure here
        // does not undo the save.
        syncFolder(folderOf(chosen));
        if (folderOf(chosen) != folderOf(tempFile)) syncFolder(folderOf(tempFile));
        r.outcome = SaveOutcome::Saved;
        r.where = chosen;
        return r;
    }
    // EXDEV means the chosen name lies on another filesystem; only then is the file copied, and
    // any other rename error is returned.
    if (errno != EXDEV) {
        r.why = std::strerror(errno);
        return r;
    }
    if (!copyInto(tempFile, chosen, r.why)) return r;
    // The temporary file is removed only after the copy has been synced and renamed into place.
    syncFolder(folderOf(chosen));
    ::unlink(tempFile.c_str());
    r.outcome = SaveOutcome::Saved;
    r.where = chosen;
    r.copied = true;
    return r;
}

// file_size gives the largest unsigned value on error, which passes the size test, so ec is
// checked as well.
std::optional<std::filesystem::path> leftoverRecording(const std::filesystem::path& tempFolder) {
    const std::filesystem::path p = tempFolder / TempRecordingName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec) || std::filesystem::file_size(p, ec) <= VoiceHeaderSize || ec)
        return std::nullopt;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return std::nullopt;
    VoiceHeader header;
    const bool read = std::fread(header.data(), 1, header.size(), f) == header.size();
    std::fclose(f);
    uint8_t bits = 0, channels = 0, quality = 0;
    int32_t rate = 0;
    if (!read || CheckKestrelfile(header, bits, rate, channels, quality) != VoiceFileResult) return std::nullopt;
    return p;
}

// Example: /rec/talk.ZKA and pid 42 give /rec/.talk.ZKA.42.recording.
std::filesystem::path recordingBesideFile(const std::filesystem::path& chosen, long pid) {
    const std::filesystem::path folder = chosen.has_parent_path() ? chosen.parent_path() : ".";
    // A long name is cut, so that the temporary name fits wherever the chosen one does.
    return folder / ("." + chosen.filename().string().substr(0, 200) + "." + std::to_string(pid) + ".recording");
}

// Finds the temporary files recordingBesideFile made for this chosen name and saves each whose
// process is gone.
std::vector<SaveResult> recoverRecordingsBeside(const std::filesystem::path& chosen, const std::string& codePage) {
    namespace fs = std::filesystem;
    std::vector<SaveResult> results;
    const fs::path folder = chosen.parent_path();  // empty: the current folder
    const std::string prefix = "." + chosen.filename().string().substr(0, 200) + ".";
    const std::string suffix = ".recording";
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Longer than prefix plus suffix, so at least one character lies between them.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Only 1 to 10 decimal digits count as a process id.
        if (pid.empty() || pid.size() > 10 || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Still being recorded by a run that is alive (or a process we may not signal).
        const long n = std::stol(pid);
        // Signal 0 sends nothing; only ESRCH proves the process gone, and any other answer leaves
        // the file alone.
        if (n <= 0 || ::kill(pid_t(n), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        // lstat, so a symbolic link is skipped rather than followed; only regular files of the
        // current user are taken.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        found.push_back(it->path());
    }
    // Sorted, so the leftovers are saved in a fixed order and get the numbered names in that
    // order.
    std::sort(found.begin(), found.end());
    for (const fs::path& leftover : found) {
        // On a size error ec is set and the file is not removed but goes on to be saved.
        if (fs::file_size(leftover, ec) <= VoiceHeaderSize && !ec) {
            fs::remove(leftover, ec);  // nothing was recorded
            continue;
        }
        fs::path target;
        for (int k = 1; k < 1000; ++k) {
            // Example: talk.ZKA tries talk-recovered.ZKA, then talk-recovered-2.ZKA, up to
            // talk-recovered-999.ZKA.
            const std::string n = chosen.stem().string().substr(0, 200) + "-recovered" + (k > 1 ? "-" + std::to_string(k) : "") + ".ZKA";
            struct stat st {};
            // Only a name lstat reports as absent is taken; any other error counts the name as
            // taken.
            if (::lstat((folder / n).c_str(), &st) != 0 && errno == ENOENT) {
                target = folder / n;
                break;
            }
        }
        // With all 999 names taken the leftover stays where it is and is reported as not saved.
        if (target.empty()) {
            SaveResult r;
            r.where = leftover;
            r.why = "no free name";
            results.push_back(r);
            continue;
        }
        results.push_back(saveRecording(leftover, target, codePage));
    }
    return results;
}

}  // namespace qbox
