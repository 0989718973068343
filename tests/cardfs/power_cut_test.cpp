// Power cuts at every point of every card job. Each job runs on a card with committed files; the
// power is cut after its n-th mutating reader call (clean, or torn inside that call's block: the
// pages past the tear erased, or keeping the block's old pages), on a small-page card, a
// large-page card and one whose chain table fills its whole block (0x79), for
// n = 1, 2, ... until the job finishes before reaching n. After each cut the card is mounted with
// recovery as a new connection would, and then:
//   - the mount succeeds, the pending-job record is gone and the checker finds nothing;
//   - the folders hold one of the states the job passes through, every file byte for byte;
//     a file being written may instead be a byte prefix of its source, or absent;
//   - a second mount changes nothing (the recovery is complete).
// A failure names a replay id; QBOX_POWER_CUT_REPLAY=<id> runs only that cut.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "cardfs/card_check.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

using Folder = std::vector<std::pair<std::string, Bytes>>;
using Snapshot = std::array<Folder, 5>;  // folders 1..4

std::string show(const Snapshot& s) {
    std::string out;
    for (int f = 1; f <= 4; ++f) {
        out += std::string(1, char('A' + f - 1)) + ":";
        for (const auto& [name, bytes] : s[size_t(f)]) out += " " + name + "(" + std::to_string(bytes.size()) + ")";
        out += " ";
    }
    return out;
}

struct Harness;

struct Scenario {
    std::string name{};
    // The card with a high fifth system block, so a format tests few blocks.
    bool formatCard = false;
    // Turns the card with committed files into the card the job starts from.
    std::function<void(Harness&)> prepare{};
    // Faults injected into every run's reader.
    std::function<void(VirtualReader&, Harness&)> faults{};
    std::function<void(FlashCard&, FakeJobUi&, Harness&)> job{};
    // The states the folders may be in after a cut, from the state before the job.
    std::function<std::vector<Snapshot>(const Snapshot&)> states{};
    // A file being written: folder, PC name, source bytes; it may end the target folder as a
    // prefix of its source.
    int prefixFolder = 0;
    std::string prefixName{};
};

// True when every byte of the block is 0xFF.
bool erased(const Bytes& raw) {
    static const Bytes ff(1 << 18, 0xFF);
    return raw.size() <= ff.size() && std::memcmp(raw.data(), ff.data(), raw.size()) == 0;
}

struct Harness {
    TempDir dir;
    fs::path image = dir / "card.img";
    uint8_t device = 0;
    tFLASHGEOMETRY g;
    std::map<uint32_t, Bytes> pristine;  // blocks of the starting card that are not erased
    Snapshot before;                     // folders before the job
    uint32_t firstFree = 0;              // the block a new file starts in
    Bytes newFile;                       // the file the put jobs write, "NEW.DAT"
    int snapshots = 0;

    std::string pcPath(const std::string& name) const { return (dir / "pc" / name).string(); }

    void build(const Scenario& sc) {
        g = *InitializeFlash(device);
        const uint32_t bds = g.BlockDataSize, ps = g.PageSize;
        fs::create_directories(dir / "pc");
        CardBuilder b(device);
        const auto file = [](int folder, std::string name, uint32_t bytes, uint8_t quality = 0xFF) {
            return CardFile{.folder = folder, .name = std::move(name), .ext = quality == 0xFF ? "DAT" : "ZKA",
                            .quality = quality, .contentBytes = bytes};
        };
        if (sc.formatCard || device == 0x79) {
            // System blocks 1..4 and, as a card formatted elsewhere may have it, a fifth one near
            // the reserved tail: files go above it and the format tests only the blocks from it up.
            // On the 0x79 card it lies at block 253 instead, so that A2 takes blocks 255 and 256,
            // whose chain entries lie in two pages of the table (a tear can part them).
            const uint32_t fifth = sc.formatCard ? g.reservedTailStart() - 24 : 253;
            b.editIndex([fifth](tFAT0INFO& t) {
                t.setChainEntry(t.fifthSystemBlock(), ChainFree);
                t.setHeaderWord(fat0_offset::FifthSystemBlock, uint16_t(fifth));
                t.setChainEntry(fifth, ChainSystem);
            });
            b.build(image);
            CardSession s(image);
            EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
            const std::vector<std::pair<int, uint32_t>> files =
                sc.formatCard ? std::vector<std::pair<int, uint32_t>>{{1, bds + 300}, {1, 200}, {2, 2 * bds}}
                              : std::vector<std::pair<int, uint32_t>>{{1, bds / 2},   {1, bds + 100}, {1, 700},
                                                                      {2, 2 * bds}, {2, 10},        {3, bds - ps}};
            for (size_t i = 0; i < files.size(); ++i) {
                const std::string name = "F" + std::to_string(i) + ".DAT";
                writeFileBytes(pcPath(name), patternBytes(files[i].second, uint32_t(100 + i)));
                EXPECT_TRUE(s.card().WriteFlashFileList(files[i].first, std::vector<std::string>{pcPath(name)}));
            }
        } else {
            b.file(file(1, "A1", bds / 2)).file(file(1, "A2", bds + 100)).file(file(1, "A3", 700, 0xAA));
            b.file(file(2, "B1", 2 * bds)).file(file(2, "B2", 10)).file(file(3, "C1", bds - ps));
            b.build(image);
        }
        newFile = patternBytes(2 * bds + bds / 3, 7);
        writeFileBytes(pcPath("NEW.DAT"), newFile);
        capturePristine();
        CardSession s(image);
        EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        firstFree = s.card().GetFlashWriteableBlock(s.card().FAT0Info, s.card().FAT0Info.fifthSystemBlock() + 1u, {});
        before = snapshot(s.card());
        EXPECT_TRUE(s.reader().mutations().empty());
    }

    void capturePristine() {
        pristine.clear();
        VirtualReader r(image);
        r.SSFDCInitialize(0);
        Bytes raw(g.RawBlockSize);
        for (uint32_t b = 0; b < g.BlockCount; ++b) {
            r.SSFDCReadBlockEx(raw, b, 1);
            if (!erased(raw)) pristine[b] = raw;
        }
    }
    // Takes the current contents of the touched blocks into the starting card.
    void keep(const std::set<uint32_t>& touched) {
        VirtualReader r(image);
        r.SSFDCInitialize(0);
        Bytes raw(g.RawBlockSize);
        for (uint32_t b : touched) {
            r.SSFDCReadBlockEx(raw, b, 1);
            if (!erased(raw)) pristine[b] = raw;
            else pristine.erase(b);
        }
    }
    void restore(const std::set<uint32_t>& touched) {
        VirtualReader r(image);
        r.SSFDCInitialize(0);
        const Bytes erased(g.RawBlockSize, 0xFF);
        for (uint32_t b : touched) {
            const auto it = pristine.find(b);
            r.SSFDCWriteBlockEx(it == pristine.end() ? erased : it->second, b, 1);
        }
    }
    bool atPristine() {
        VirtualReader r(image);
        r.SSFDCInitialize(0);
        Bytes raw(g.RawBlockSize);
        for (uint32_t b = 0; b < g.BlockCount; ++b) {
            r.SSFDCReadBlockEx(raw, b, 1);
            const auto it = pristine.find(b);
            const bool same = it == pristine.end() ? erased(raw) : raw == it->second;
            if (!same) return false;
        }
        return true;
    }

    // The folders of a mounted card, every file read back through the copy to the PC.
    Snapshot snapshot(FlashCard& card) {
        Snapshot s;
        const fs::path out = dir / ("read" + std::to_string(++snapshots));
        fs::create_directories(out);
        for (int f = 1; f <= 4; ++f) {
            for (size_t i = 0; i < card.FlashFolderFiles[size_t(f)].size(); ++i) {
                const std::string name = card.pcFileName(card.FlashFolderFiles[size_t(f)][i]);
                if (!card.UploadFlashFile(f, int(i + 1), 0, 1, out.string())) {
                    s[size_t(f)].emplace_back(name + " (unreadable)", Bytes{});
                    continue;
                }
                s[size_t(f)].emplace_back(name, readFileBytes(out / name));
                fs::remove(out / name);
            }
        }
        fs::remove_all(out);
        return s;
    }
};

struct RunResult {
    bool cut = false;           // the power cut happened inside the job
    bool lastWasWrite = false;  // the call it fell after was a block write
    uint32_t lastBlock = 0;     // the block of that call
};

// Runs the job once, cut after mutating call `cut` (none: to the end); returns the blocks touched.
RunResult runJob(Harness& h, const Scenario& sc, std::optional<uint64_t> cut, std::optional<uint32_t> torn,
                 std::set<uint32_t>& touched, bool keepOldPages = false) {
    VirtualReader vr(h.image);
    if (sc.faults) sc.faults(vr, h);
    vr.faults().powerCutAfter = cut;
    vr.faults().tornPages = torn;
    vr.faults().tornKeepsOldPages = keepOldPages;
    RecordingReader rr(vr);
    rr.stopAtPowerCut = true;
    FakeJobUi ui;
    FlashCard card(rr, ui);
    try {
        sc.job(card, ui, h);
    } catch (const PowerLost&) {
    }
    RunResult r;
    r.cut = vr.powerCut();
    const auto m = rr.mutations();
    for (const auto& c : m) touched.insert(c.where);
    r.lastWasWrite = !m.empty() && m.back().kind == ReaderCall::Kind::WriteBlock;
    r.lastBlock = m.empty() ? 0 : m.back().where;
    return r;
}

bool isPrefixState(const Snapshot& got, const Snapshot& before, const Scenario& sc, const Bytes& source) {
    if (sc.prefixFolder == 0) return false;
    for (int f = 1; f <= 4; ++f) {
        if (f == sc.prefixFolder) continue;
        if (got[size_t(f)] != before[size_t(f)]) return false;
    }
    const Folder& target = got[size_t(sc.prefixFolder)];
    const Folder& old = before[size_t(sc.prefixFolder)];
    if (target.size() != old.size() + 1 || !std::equal(old.begin(), old.end(), target.begin())) return false;
    const auto& [name, bytes] = target.back();
    return name == sc.prefixName && bytes.size() <= source.size() && std::equal(bytes.begin(), bytes.end(), source.begin());
}

// Mounts after a cut and checks everything; returns false at the first finding.
bool verify(Harness& h, const Scenario& sc, const std::vector<Snapshot>& states, std::set<uint32_t>& touched,
            const std::string& replay) {
    SCOPED_TRACE("replay id: " + replay);
    CardSession s(h.image);
    s.reopen();
    const auto result = s.card().connectAndRecover();
    for (const auto& c : s.reader().mutations()) touched.insert(c.where);
    EXPECT_EQ(result, FlashCard::ConnectResult::Mounted);
    if (result != FlashCard::ConnectResult::Mounted) return false;
    // The one message a sound recovery may show: recordings it listed again.
    std::vector<std::string> boxes = s.ui().boxKeys();
    std::erase(boxes, "FM_text_pen_errmsg14");
    EXPECT_EQ(boxes, std::vector<std::string>{});
    EXPECT_TRUE(s.cardRecord().empty()) << s.cardRecord().describe();
    std::vector<std::string> findings;
    for (const auto& f : checkCardImage(h.image)) findings.push_back(f.text);
    EXPECT_EQ(findings, std::vector<std::string>{});

    const Snapshot got = h.snapshot(s.card());
    const bool known = std::find(states.begin(), states.end(), got) != states.end() ||
                       isPrefixState(got, h.before, sc, h.newFile);
    EXPECT_TRUE(known) << "folders after the cut: " << show(got) << "\nbefore the job: " << show(h.before);

    s.reopen();
    EXPECT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_TRUE(s.reader().mutations().empty()) << "a second mount still changed the card";
    for (const auto& c : s.reader().mutations()) touched.insert(c.where);
    return !::testing::Test::HasFailure();
}

// --- The jobs ---------------------------------------------------------------------------------

void mounted(FlashCard& card) {
    if (card.connectAndRecover() != FlashCard::ConnectResult::Mounted) throw std::runtime_error("not mounted");
}

void putNew(FlashCard& card, FakeJobUi&, Harness& h) {
    mounted(card);
    card.WriteFlashFileList(2, std::vector<std::string>{h.pcPath("NEW.DAT")});
}

Snapshot without(Snapshot s, int folder, size_t position) {
    s[size_t(folder)].erase(s[size_t(folder)].begin() + long(position));
    return s;
}

Snapshot swapped(Snapshot s, int folder, size_t a, size_t b) {
    std::swap(s[size_t(folder)][a], s[size_t(folder)][b]);
    return s;
}

Snapshot movedTo(Snapshot s, int from, size_t position, int to, size_t at) {
    const auto file = s[size_t(from)][position];
    s[size_t(from)].erase(s[size_t(from)].begin() + long(position));
    s[size_t(to)].insert(s[size_t(to)].begin() + long(at), file);
    return s;
}

std::vector<Snapshot> deleteStates(const Snapshot& s0) {
    const Snapshot s1 = without(s0, 1, 2);  // the last selected goes first
    return {s0, s1, without(s1, 1, 0)};
}

std::vector<Snapshot> upDownStates(const Snapshot& s0) {
    const Snapshot s1 = swapped(s0, 1, 1, 2);
    return {s0, s1, swapped(s1, 1, 0, 1)};
}

std::vector<Snapshot> moveStates(const Snapshot& s0) {
    const Snapshot s1 = movedTo(s0, 1, 1, 4, 0);
    return {s0, s1, movedTo(s1, 1, 0, 4, 0)};
}

// B's two files moved to the end of A: A's record lies in an earlier page of block 0 than B's.
std::vector<Snapshot> moveBackStates(const Snapshot& s0) {
    const Snapshot s1 = movedTo(s0, 2, 1, 1, s0[1].size());
    return {s0, s1, movedTo(s1, 2, 0, 1, s0[1].size())};
}

std::vector<Snapshot> emptiedStates(const Snapshot& s0) { return {s0, Snapshot{}}; }

std::vector<Snapshot> deleteAllStates(const Snapshot& s0) {
    std::vector<Snapshot> out = {s0};
    Snapshot s = s0;
    while (!s[1].empty()) {
        s[1].pop_back();
        out.push_back(s);
    }
    return out;
}

// Prepares an interrupted job: the job runs up to the cut and the card is left as it is.
// torn: that call's block got only its first pages, the rest keeping what the block held.
std::function<void(Harness&)> interrupted(std::function<void(FlashCard&, FakeJobUi&, Harness&)> job, int64_t cut,
                                          std::function<void(VirtualReader&, Harness&)> faults = {},
                                          std::optional<uint32_t> torn = std::nullopt) {
    return [job, cut, faults, torn](Harness& h) {
        Scenario sc;
        sc.job = job;
        sc.faults = faults;
        std::set<uint32_t> touched;
        uint64_t n = uint64_t(cut);
        if (cut < 0) {  // counted from the end of the job
            std::set<uint32_t> probe;
            uint64_t total = 0;
            while (runJob(h, sc, total + 1, std::nullopt, probe).cut) {
                h.restore(probe);
                ++total;
            }
            h.restore(probe);
            n = total - uint64_t(-cut);  // the job made `total` calls
        }
        EXPECT_TRUE(runJob(h, sc, n, torn, touched, true).cut);
        h.keep(touched);
    };
}

void recover(FlashCard& card, FakeJobUi&, Harness&) { card.connectAndRecover(); }

std::vector<Scenario> scenarios() {
    const auto prefixOnly = [](const Snapshot& s0) { return std::vector<Snapshot>{s0}; };
    const auto deleteJob = [](FlashCard& card, FakeJobUi& ui, Harness&) {
        mounted(card);
        ui.answer(IdYes);
        card.DeleteFlashFile(1, std::vector<int>{0, 2});
    };
    const auto upDownJob = [](FlashCard& card, FakeJobUi&, Harness&) {
        mounted(card);
        card.UpFlashFile(1, 2);
        card.DownFlashFile(1, 0);
    };
    const auto formatJob = [](FlashCard& card, FakeJobUi& ui, Harness&) {
        mounted(card);
        ui.answer(IdYes);
        card.PreFlashFormat();
    };
    const auto badBlock = [](VirtualReader& r, Harness& h) { r.faults().writeFailures[h.firstFree + 1] = 2; };
    std::vector<Scenario> out;
    out.push_back({.name = "put_multi_block", .job = putNew, .states = prefixOnly, .prefixFolder = 2, .prefixName = "NEW.DAT"});
    out.push_back({.name = "put_with_bad_block", .faults = badBlock, .job = putNew, .states = prefixOnly,
                   .prefixFolder = 2, .prefixName = "NEW.DAT"});
    out.push_back({.name = "put_cancelled",
                   .job = [](FlashCard& card, FakeJobUi& ui, Harness& h) {
                       mounted(card);
                       ui.cancelAfterPumps(2);
                       card.WriteFlashFileList(2, std::vector<std::string>{h.pcPath("NEW.DAT")});
                   },
                   .states = prefixOnly, .prefixFolder = 2, .prefixName = "NEW.DAT"});
    out.push_back({.name = "delete_two_files", .job = deleteJob, .states = deleteStates});
    out.push_back({.name = "move_up_and_down", .job = upDownJob, .states = upDownStates});
    out.push_back({.name = "move_to_other_folder",
                   .job = [](FlashCard& card, FakeJobUi&, Harness&) {
                       mounted(card);
                       card.MoveFlashFilesToFolder(1, std::vector<int>{0, 1}, 4);
                   },
                   .states = moveStates});
    out.push_back({.name = "move_to_earlier_folder",
                   .job = [](FlashCard& card, FakeJobUi&, Harness&) {
                       mounted(card);
                       card.MoveFlashFilesToFolder(2, std::vector<int>{0, 1}, 1);
                   },
                   .states = moveBackStates});
    out.push_back({.name = "format", .formatCard = true, .job = formatJob, .states = emptiedStates});
    // The recovery itself, cut at every point, from interrupted jobs.
    out.push_back({.name = "recover_put_mid_data", .prepare = interrupted(putNew, 9), .job = recover, .states = prefixOnly,
                   .prefixFolder = 2, .prefixName = "NEW.DAT"});
    out.push_back({.name = "recover_put_after_table", .prepare = interrupted(putNew, -3), .job = recover,
                   .states = prefixOnly, .prefixFolder = 2, .prefixName = "NEW.DAT"});
    out.push_back({.name = "recover_put_after_retirement", .prepare = interrupted(putNew, 12, badBlock), .job = recover,
                   .states = prefixOnly, .prefixFolder = 2, .prefixName = "NEW.DAT"});
    out.push_back({.name = "recover_delete", .prepare = interrupted(deleteJob, 4), .job = recover, .states = deleteStates});
    // The deletion's record reached block 0 and not the header copy.
    out.push_back({.name = "recover_delete_stale_copy", .prepare = interrupted(deleteJob, 3), .job = recover,
                   .states = deleteStates});
    out.push_back({.name = "recover_delete_all",
                   .prepare =
                       [](Harness& h) {
                           CardSession s(h.image);
                           EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
                           EXPECT_TRUE(s.card().WriteIndexBack(PendingJob{'Q', 0xFF, 0xFF, 0xFFFF}));
                           std::set<uint32_t> touched;
                           for (const auto& c : s.reader().mutations()) touched.insert(c.where);
                           h.keep(touched);
                       },
                   .job = recover, .states = deleteAllStates});
    // Block 0 of the move torn after folder A's page: the file is in neither folder until the
    // mount puts the copy back, and that repair write is cut and torn in its turn.
    const auto moveJob = [](FlashCard& card, FakeJobUi&, Harness&) {
        mounted(card);
        card.MoveFlashFilesToFolder(1, std::vector<int>{0, 1}, 4);
    };
    out.push_back({.name = "recover_torn_move", .prepare = interrupted(moveJob, 2, {}, 2), .job = recover,
                   .states = moveStates});
    // A move torn inside block 0 dropped A's second file from both folders; then the recorder,
    // which leaves the copies as they were, recorded a file into C. The copy cannot go back over
    // block 0 (it lacks the recording), so the dropped file is listed again at the end of A, and
    // the write-back that lists it is cut and torn in its turn.
    auto relisted = std::make_shared<Snapshot>();
    out.push_back({.name = "recover_move_dropped_then_recorded",
                   .prepare =
                       [relisted](Harness& h) {
                           CardSession s(h.image);
                           ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
                           FlashCard& card = s.card();
                           const uint32_t headerCopy = card.FAT0Info.headerCopyBlock(), tableCopy = card.FAT0Info.chainCopyBlock();
                           const Bytes oldHeaderCopy = s.rawBlock(headerCopy), oldTableCopy = s.rawBlock(tableCopy);
                           const Bytes recording = patternBytes(h.g.BlockDataSize + 900, 11);
                           writeFileBytes(h.pcPath("REC.DAT"), recording);
                           ASSERT_TRUE(card.WriteFlashFileList(3, std::vector<std::string>{h.pcPath("REC.DAT")}));
                           tFAT0INFO& t = card.FAT0Info;
                           const uint32_t count = t.folderFileCount(1), pages = t.filePageCount(1, 1);
                           for (uint32_t i = 2; i < count; ++i) t.setFileEntry(1, i - 1, t.fileFirstBlock(1, i), t.filePageCount(1, i));
                           t.setFolderFileCount(1, uint16_t(count - 1));
                           t.setFolderBlockTotal(1, t.folderBlockTotal(1) - (pages + h.g.PagesPerBlock - 1) / h.g.PagesPerBlock);
                           ASSERT_TRUE(card.WriteIndexBack(std::nullopt));
                           std::set<uint32_t> touched;
                           for (const auto& c : s.reader().mutations()) touched.insert(c.where);
                           {
                               VirtualReader r(h.image);
                               ASSERT_NE(r.SSFDCInitialize(0), 0);
                               ASSERT_NE(r.SSFDCWriteBlockEx(oldHeaderCopy, headerCopy, 1), 0);
                               ASSERT_NE(r.SSFDCWriteBlockEx(oldTableCopy, tableCopy, 1), 0);
                           }
                           h.keep(touched);
                           *relisted = movedTo(h.before, 1, 1, 1, h.before[1].size() - 1);
                           (*relisted)[3].emplace_back("REC.DAT", recording);
                       },
                   .job = recover,
                   .states = [relisted](const Snapshot&) { return std::vector<Snapshot>{*relisted}; }});
    out.push_back({.name = "recover_stale_copies", .prepare = interrupted(upDownJob, 2), .job = recover, .states = upDownStates});
    out.push_back({.name = "recover_format", .formatCard = true, .prepare = interrupted(formatJob, 4 + 2 * 10),
                   .job = recover, .states = emptiedStates});
    return out;
}

std::string hexDevice(uint8_t d) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", d);
    return buf;
}

struct PowerCutTest : ::testing::TestWithParam<std::tuple<int, uint8_t>> {};

}  // namespace

TEST_P(PowerCutTest, EveryCutPointRecovers) {
    const auto all = scenarios();
    const Scenario& sc = all.at(size_t(std::get<0>(GetParam())));
    Harness h;
    h.device = std::get<1>(GetParam());
    h.build(sc);
    if (sc.prepare) sc.prepare(h);
    ASSERT_FALSE(HasFailure());
    const std::vector<Snapshot> states = sc.states(h.before);
    const char* replay = std::getenv("QBOX_POWER_CUT_REPLAY");
    const std::string prefix = sc.name + "/" + hexDevice(h.device) + "/cut=";

    // The torn variants: only page 0 reached the block, half of it, all but its last page; the
    // pages past the tear either erased or still holding what the block held before. Block 0 is
    // torn at every boundary of the pages that carry the index as well (the header page and one
    // page per folder record): old and new pages past them are alike.
    struct Variant {
        std::optional<uint32_t> torn;
        bool keepOld = false;
    };
    std::vector<Variant> tornVariants, headerTornVariants;
    for (bool keepOld : {false, true}) {
        for (uint32_t pages : {1u, h.g.PagesPerBlock / 2, h.g.PagesPerBlock - 1}) tornVariants.push_back({pages, keepOld});
        for (uint32_t pages = 1; pages <= uint32_t(DefaultFolderCount) + 1; ++pages) headerTornVariants.push_back({pages, keepOld});
        for (uint32_t pages : {h.g.PagesPerBlock / 2, h.g.PagesPerBlock - 1}) headerTornVariants.push_back({pages, keepOld});
    }
    uint64_t cutPoints = 0, runs = 0;
    for (uint64_t n = 1;; ++n) {
        std::vector<Variant> variants = {{}};
        bool finished = false;
        for (size_t v = 0; v < variants.size(); ++v) {
            const std::string id = prefix + std::to_string(n) + "/" +
                                   (variants[v].torn ? "torn=" + std::to_string(*variants[v].torn) +
                                                           (variants[v].keepOld ? "+old" : "")
                                                     : "clean");
            std::set<uint32_t> touched;
            const RunResult r = runJob(h, sc, n, variants[v].torn, touched, variants[v].keepOld);
            if (v == 0) {
                if (!r.cut) finished = true;  // the job made fewer than n mutating calls
                else ++cutPoints;
                if (r.cut && r.lastWasWrite)
                    for (const Variant& t : r.lastBlock == 0 ? headerTornVariants : tornVariants) variants.push_back(t);
            }
            const bool selected = !replay || id == replay || (finished && std::string(replay).starts_with(prefix));
            if (selected) {
                ++runs;
                if (!verify(h, sc, states, touched, finished ? prefix + "complete" : id)) {
                    h.restore(touched);
                    return;  // the first failure of a job is the one to replay
                }
            }
            h.restore(touched);
        }
        if (finished) break;
    }
    EXPECT_TRUE(h.atPristine()) << "the card was not restored between runs";
    std::printf("[ power cut ] %s on %s: %llu cut points, %llu runs\n", sc.name.c_str(), hexDevice(h.device).c_str(),
                static_cast<unsigned long long>(cutPoints), static_cast<unsigned long long>(runs));
    EXPECT_GT(cutPoints, 0u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PowerCutTest,
                         ::testing::Combine(::testing::Range(0, int(scenarios().size())),
                                            ::testing::Values(uint8_t(0x73), uint8_t(0xA1), uint8_t(0x79))),
                         [](const ::testing::TestParamInfo<PowerCutTest::ParamType>& info) {
                             const uint8_t d = std::get<1>(info.param);
                             return scenarios().at(size_t(std::get<0>(info.param))).name +
                                    (d == 0x73 ? "_small_page" : d == 0x79 ? "_full_table_block" : "_large_page");
                         });
