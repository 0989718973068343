// Copying card files to a PC folder: byte-exact round trips, the lengths the card records, names
// made safe, an existing file, cancel, and damaged chains.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "cardfs/pc_file_name.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

struct ReadJobTest : ::testing::Test {
    TempDir dir;
    CardSession s{dir / "card.img"};
    fs::path out = dir / "out";

    void SetUp() override { fs::create_directories(out); }
    void build(CardBuilder& b) {
        b.build(s.image());
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    }
    bool get(int folder, std::vector<int> positions) { return s.card().UploadFlashFileList(folder, positions, out.string()); }
    Bytes builtContent(size_t fileIndex, uint32_t size) {
        Bytes b(size);
        for (uint32_t i = 0; i < size; ++i) b[i] = CardBuilder::contentByte(fileIndex, i);
        return b;
    }
};

}  // namespace

TEST_F(ReadJobTest, PutThenGetGivesTheSameBytes) {
    for (uint8_t device : {0x73, 0xA1}) {
        SCOPED_TRACE(device);
        CardBuilder b(device);
        build(b);
        const uint32_t bds = s.g().BlockDataSize, ps = s.g().PageSize;
        Bytes trailing = patternBytes(bds, 9);
        std::fill(trailing.end() - 3000, trailing.end(), 0xFF);  // ends in 0xFF bytes across pages
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"one.bin", Bytes{0x42}},
            {"exact.bin", patternBytes(bds - ps, 2)},
            {"many.bin", patternBytes(3 * bds + 77, 3)},
            {"trailing.bin", trailing},
            {"memo.ZKA", voiceFileNamed("memo", 0x55, 2 * bds, 4)},
        };
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : files) {
            writeFileBytes(dir / name, bytes);
            paths.push_back((dir / name).string());
        }
        ASSERT_TRUE(s.card().WriteFlashFileList(3, paths));
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_TRUE(get(3, {0, 1, 2, 3, 4}));
        for (const auto& [name, bytes] : files) EXPECT_EQ(readFileBytes(out / name), bytes) << name;
        EXPECT_TRUE(s.reader().mutations().empty());
    }
}

TEST_F(ReadJobTest, LengthFollowsPageCountAndTheLastPagesByteCount) {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "MEMO", .ext = "ZKA", .quality = 0xAA, .contentBytes = 744});     // 3 pages, 232 bytes
    b.file({.folder = 1, .name = "DATA", .ext = "WAV", .quality = 0xFF, .contentBytes = 16384 - 512});  // one full block
    b.file({.folder = 1, .name = "NOCOUNT", .ext = "", .quality = 0xFF, .contentBytes = 1000});
    build(b);
    // The last block of the third file carries no byte count: its last page is not copied.
    VirtualReader r(s.image());
    ASSERT_NE(r.SSFDCInitialize(0), 0);
    editBlock(r, b.built()[2].blocks[0], [&](std::vector<uint8_t>& raw) {
        raw[31 * 528 + 512] = 0xFF;
        raw[31 * 528 + 513] = 0xFF;
    });
    ASSERT_TRUE(get(1, {0, 1, 2}));

    const Bytes memo = readFileBytes(out / "MEMO.ZKA");
    ASSERT_EQ(memo.size(), 1000u);  // 256 + 1024 + 232 - 512
    const auto header = CardBuilder::cardHeader(b.built()[0].file);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), memo.begin()));
    const Bytes content = builtContent(0, 744);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), memo.begin() + 256));
    EXPECT_EQ(readFileBytes(out / "DATA.WAV"), builtContent(1, 16384 - 512));
    EXPECT_EQ(readFileBytes(out / "NOCOUNT").size(), 512u);  // pages 1 only: 3 pages, the last not copied
}

TEST_F(ReadJobTest, CardNamesNeverLeaveTheFolderNorHideTheFile) {
    struct Case {
        std::string name, ext, expected;
    };
    const Case cases[] = {
        {"MEMO", "WAV", "MEMO.WAV"},
        {"MEMO", "", "MEMO"},
        {"MEMO", "  ", "MEMO"},
        {"..", "", "_."},
        {"../../etc/passwd", "", "_._.._etc_passwd"},
        {"a\\b", "x/y", "a_b.x_y"},
        {".profile", "", "_profile"},
        {"", "ZKA", "untitled.ZKA"},
        {"tab\there\x01", "Z\x7F", "tab_here_.Z_"},
        {std::string(300, 'a'), "WAV", std::string(251, 'a') + ".WAV"},
    };
    for (const auto& k : cases) EXPECT_EQ(safePcFileName(k.name, k.ext), k.expected) << k.name;

    CardBuilder b(0x73);
    b.file({.folder = 2, .name = "../escape", .ext = "", .quality = 0xFF, .contentBytes = 10});
    build(b);
    ASSERT_TRUE(get(2, {0}));
    EXPECT_TRUE(fs::exists(out / "_._escape"));
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

TEST_F(ReadJobTest, ExistingFileIsReplacedOnlyWhenTheAnswerIsYes) {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "A", .ext = "DAT", .quality = 0xFF, .contentBytes = 100});
    b.file({.folder = 1, .name = "B", .ext = "DAT", .quality = 0xFF, .contentBytes = 200});
    build(b);
    writeFileBytes(out / "A.DAT", Bytes{1, 2, 3});
    // B.DAT is a link to a file outside the folder: only the link is replaced.
    writeFileBytes(dir / "outside", Bytes{9});
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (out / "B.DAT").c_str()), 0);

    s.ui().answer(IdYes);  // B first: the files are copied from the last selected up
    s.ui().answer(IdNo);
    ASSERT_TRUE(get(1, {0, 1}));
    const auto boxes = s.ui().boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(describe(boxes[0].message), "B.DAT : FM_text_system_errmsg5");
    EXPECT_EQ(boxes[0].message.captionKey, "FM_kind_errormsg2");
    EXPECT_EQ(boxes[0].icon, Icon::Warning);
    EXPECT_EQ(boxes[0].buttons, Buttons::YesNo);
    EXPECT_EQ(readFileBytes(out / "A.DAT"), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFileBytes(out / "B.DAT"), builtContent(1, 200));
    EXPECT_FALSE(fs::is_symlink(out / "B.DAT"));
    EXPECT_EQ(readFileBytes(dir / "outside"), Bytes{9});
}

TEST_F(ReadJobTest, CancelOrAPulledReaderRemovesTheUnfinishedFile) {
    for (const bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "reader pulled" : "cancel");
        CardBuilder b(0x73);
        b.files(1, 2, 5 * 16384);
        build(b);
        s.ui().onPump = [&](int n) {
            if (n == 2) {
                if (pull) s.card().LedUSBConnect = false;
                else s.ui().JobCancelled = true;
            }
        };
        EXPECT_FALSE(get(1, {0, 1}));
        EXPECT_FALSE(fs::exists(out / "F02.ZKA"));
        EXPECT_FALSE(fs::exists(out / "F01.ZKA"));  // the batch stopped
        EXPECT_TRUE(s.ui().boxes().empty());
        EXPECT_TRUE(s.card().CardBlockList.empty());
    }
}

TEST_F(ReadJobTest, DamagedChainOrUnreadableBlockStopsTheCopyWithAMessage) {
    {
        CardBuilder b(0x73);
        b.files(1, 1, 3 * 16384);
        b.editIndex([](tFAT0INFO& t) { t.setChainEntry(7, 6); });  // 6 -> 7 -> 6: a loop
        build(b);
        EXPECT_TRUE(s.card().IndexDamage.has_value());  // the mount already names the loop
        s.ui().clear();
        EXPECT_FALSE(get(1, {0}));
        ASSERT_EQ(s.ui().boxes().size(), 1u);
        EXPECT_EQ(s.ui().boxes()[0].message.captionKey, "FM_kind_errormsg1");
        EXPECT_NE(s.ui().boxes()[0].message.plain.find("damaged"), std::string::npos);
        EXPECT_FALSE(fs::exists(out / "F01.ZKA"));
    }
    {
        CardBuilder b(0x73);
        b.files(1, 1, 3 * 16384);
        build(b);
        s.virtualReader().faults().failingBlockReads.insert(8);
        EXPECT_FALSE(get(1, {0}));
        EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg6"});
        EXPECT_EQ(fs::file_size(out / "F01.ZKA"), 256u + 2 * 16384 - 512);  // kept as far as it got
    }
}

// The byte counts of a copy never run past the file, even when its last block is mostly empty,
// and each file starts from zero.
TEST_F(ReadJobTest, ByteCountsStayWithinEachFile) {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "TINY", .contentBytes = 10}).file({.folder = 1, .name = "TWO", .contentBytes = 16384});
    build(b);
    ASSERT_TRUE(get(1, {0, 1}));
    int starts = 0;
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressWriteByte)) {
        std::string t = c.text;
        std::erase(t, ',');
        const size_t slash = t.find(" / ");
        const double done = std::stod(t.substr(0, slash)), of = std::stod(t.substr(slash + 3));
        EXPECT_LE(done, of) << t;
        starts += done == 0;
    }
    EXPECT_EQ(starts, 2);
}

// A first block that does not begin with a file header is not this file's (an index or another
// file was written over it): the copy is refused and leaves no PC file, whatever kind it was.
TEST_F(ReadJobTest, FirstBlockWithoutAFileHeaderIsRefused) {
    for (uint8_t quality : {uint8_t(0xAA), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(quality));
        TempDir d;
        CardSession cs(d / "card.img");
        CardBuilder b(0x73);
        b.file({.folder = 1, .name = "GOOD", .contentBytes = 100})
            .file({.folder = 1, .name = "GONE", .ext = "BIN", .quality = quality, .contentBytes = 20000});
        b.build(cs.image());
        {
            VirtualReader r(cs.image());
            ASSERT_NE(r.SSFDCInitialize(0), 0);
            editBlock(r, b.built()[1].blocks[0], [](std::vector<uint8_t>& raw) { raw[0] = 0x00; });
        }
        const Bytes before = readFileBytes(cs.image());
        ASSERT_EQ(cs.mount(), FlashCard::ConnectResult::Mounted);
        EXPECT_FALSE(cs.card().UploadFlashFileList(1, std::vector<int>{0, 1}, d.path().string()));
        EXPECT_FALSE(fs::exists(d / "GONE.BIN"));
        EXPECT_FALSE(cs.ui().boxes().empty());
        EXPECT_EQ(readFileBytes(cs.image()), before);
        // The other file is still copied on its own.
        EXPECT_TRUE(cs.card().UploadFlashFileList(1, std::vector<int>{0}, d.path().string()));
        EXPECT_TRUE(fs::exists(d / "GOOD.ZKA"));
    }
}

// A copy under way has not yet the card file's name, so a copy that is killed leaves no short file
// that looks complete; a leftover of such a copy is replaced, and an existing file stays until the
// new one is complete.
TEST_F(ReadJobTest, UnfinishedCopyNeverCarriesTheFilesName) {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "LONG", .ext = "BIN", .quality = 0xFF, .contentBytes = 3 * 16384});
    build(b);
    writeFileBytes(out / "LONG.BIN.part", Bytes(5, 1));  // left by a killed copy
    std::vector<bool> seen;
    s.ui().onPump = [&](int) { seen.push_back(fs::exists(out / "LONG.BIN")); };
    ASSERT_TRUE(get(1, {0}));
    EXPECT_EQ(seen, std::vector<bool>(seen.size(), false));
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(fs::file_size(out / "LONG.BIN"), 3u * 16384);
    EXPECT_FALSE(fs::exists(out / "LONG.BIN.part"));
}
