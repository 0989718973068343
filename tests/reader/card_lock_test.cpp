// The card as an exclusive device: one program at a time holds a card image (another waits a
// short while, then is refused with the card untouched; a holder that is killed lets go), and a
// slot reader whose card is pulled or swapped fails its calls, so a running job stops and the
// card is consistent again at the next mount.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "cardfs/card_check.h"
#include "reader/reader_slot.h"
#include "reader/virtual_reader.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/fake_job_ui.h"
#include "support/qbox_cli.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds ShortWait{100};

// Another program: a child process that opens the card in a reader of its own (made by `reader`)
// and holds it until it is killed, or for `holdFor` when given.
class OtherProgram {
public:
    using MakeReader = std::function<std::unique_ptr<VirtualReader>()>;
    explicit OtherProgram(const MakeReader& reader, std::optional<std::chrono::milliseconds> holdFor = std::nullopt) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char ok = '0';
            {
                const auto r = reader();
                try {
                    if (r->SSFDCInitialize(0) != 0 && r->SSFDCGetFlashID() != 0) ok = '1';
                } catch (const ReaderError&) {
                }
                [[maybe_unused]] const auto n = ::write(ready[1], &ok, 1);
                if (holdFor) ::usleep(useconds_t(holdFor->count() * 1000));
                else ::pause();
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        opened_ = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    explicit OtherProgram(const fs::path& image, std::optional<std::chrono::milliseconds> holdFor = std::nullopt)
        : OtherProgram(readerOf(image), holdFor) {}
    ~OtherProgram() { kill(); }
    bool opened() const { return opened_; }
    pid_t pid() const { return pid_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // A reader of the image that gives up after a short wait.
    static MakeReader readerOf(const fs::path& image) {
        return [image] {
            auto r = std::make_unique<VirtualReader>(image);
            r->setLockWait(ShortWait);
            return r;
        };
    }

private:
    pid_t pid_ = -1;
    bool opened_ = false;
};

CardBuilder twoMemos() {
    CardBuilder b(0x73);
    b.files(1, 2, 3000);
    return b;
}

void expectCardSound(const fs::path& image) {
    for (const auto& f : checkCardImage(image)) ADD_FAILURE() << f.text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether a program that knows nothing of this one (util-linux flock) could lock the image now.
bool freeForOthers(const fs::path& image) { return std::system(("flock --nonblock " + quoted(image) + " true").c_str()) == 0; }

}  // namespace

TEST(CardLock, AnotherProgramsCardIsRefusedUntouchedUntilItLetsGo) {
    TempDir dir;
    const auto image = dir / "card.img";
    twoMemos().build(image);
    const Bytes before = readFileBytes(image);

    OtherProgram other([&] { return std::make_unique<VirtualReader>(image); });
    ASSERT_TRUE(other.opened());
    VirtualReader reader(image);
    reader.setLockWait(ShortWait);
    FakeJobUi ui;
    FlashCard card(reader, ui);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(card.connectAndRecover(), FlashCard::ConnectResult::Failed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, ShortWait);  // it waited before refusing
    EXPECT_FALSE(card.LedUSBConnect);
    EXPECT_EQ(reader.DEVICEGetHandle(), -1);  // the next arrival tries again
    ASSERT_TRUE(reader.cardInUse());
    EXPECT_EQ(reader.cardInUse()->image(), image);
    EXPECT_TRUE(contains(reader.cardInUse()->what(), image.string() + ": the card is in use by another program"));
    EXPECT_TRUE(contains(reader.cardInUse()->holder(), "process " + std::to_string(other.pid())))
        << reader.cardInUse()->holder();
    EXPECT_EQ(readFileBytes(image), before);

    // A killed holder lets go at once.
    other.kill();
    EXPECT_EQ(card.connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_FALSE(reader.cardInUse());
    EXPECT_EQ(card.FlashFolderFileCount[1], 2u);

    // A holder that finishes within the wait is waited for.
    card.deviceRemoved();
    OtherProgram brief([&] { return std::make_unique<VirtualReader>(image); }, std::chrono::milliseconds(300));
    ASSERT_TRUE(brief.opened());
    VirtualReader patient(image);
    FakeJobUi ui2;
    FlashCard second(patient, ui2);
    EXPECT_EQ(second.connect(), FlashCard::ConnectResult::Mounted);
}

TEST(CardLock, SlotLinkAndImagePathAreOneCardHeldOncePerProgram) {
    TempDir dir;
    const auto image = dir / "card.img";
    VirtualReader::createBlankImage(image, 0xEC, 0x73);
    const ReaderSlot slot(dir / "slot");
    slot.insert(image);
    {
        OtherProgram viaSlot([&] { return std::make_unique<VirtualReader>(slot); });
        ASSERT_TRUE(viaSlot.opened());
        VirtualReader direct(image);
        direct.setLockWait(ShortWait);
        EXPECT_THROW(direct.SSFDCInitialize(0), CardInUseError);
        EXPECT_EQ(direct.DEVICEGetHandle(), -1);
        // The checker (qbox card check) says why it cannot look at the card.
        const auto findings = checkCardImage(image);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_TRUE(contains(findings[0].text, "in use by another program")) << findings[0].text;
    }
    {
        OtherProgram direct(image);
        ASSERT_TRUE(direct.opened());
        VirtualReader inSlot(slot);
        inSlot.setLockWait(ShortWait);
        EXPECT_THROW(inSlot.SSFDCInitialize(0), CardInUseError);
    }
    // Within one program the readers share the card, and it stays held until the last one closes.
    VirtualReader first(slot), second(image);
    ASSERT_NE(first.SSFDCInitialize(0), 0);
    ASSERT_NE(second.SSFDCInitialize(0), 0);
    EXPECT_FALSE(second.cardInUse());
    first.closeHandle(first.DEVICEGetHandle());
    EXPECT_FALSE(freeForOthers(image));
    second.closeHandle(second.DEVICEGetHandle());
    EXPECT_TRUE(freeForOthers(image));
}

TEST(CardPulled, SlotReaderFailsOnceItsCardIsGoneAndLetsGoOfIt) {
    struct Case {
        const char* name;
        std::function<void(const ReaderSlot&, const fs::path& image, const fs::path& other)> pull;
    };
    const Case cases[] = {
        {"ejected", [](const ReaderSlot& slot, const fs::path&, const fs::path&) { slot.eject(); }},
        {"swapped for another card", [](const ReaderSlot& slot, const fs::path&, const fs::path& other) { slot.insert(other); }},
        {"image replaced under the link",
         [](const ReaderSlot&, const fs::path& image, const fs::path&) {
             fs::copy_file(image, image.string() + ".new");
             fs::rename(image.string() + ".new", image);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "card.img", other = dir / "other.img";
        VirtualReader::createBlankImage(image, 0xEC, 0x73);
        VirtualReader::createBlankImage(other, 0xEC, 0x73);
        const ReaderSlot slot(dir / "slot");
        slot.insert(image);
        VirtualReader reader(slot);
        ASSERT_NE(reader.SSFDCInitialize(0), 0);
        ASSERT_EQ(reader.SSFDCGetFlashID(), 0xEC73u);
        std::vector<uint8_t> raw(reader.chip()->rawBlockSize(), 0x5A);
        ASSERT_NE(reader.SSFDCWriteBlockEx(raw, 9, 1), 0);  // the card in the slot takes writes

        c.pull(slot, image, other);
        const Bytes otherBefore = readFileBytes(other), imageBefore = readFileBytes(image);
        EXPECT_THROW(reader.SSFDCWriteBlockEx(raw, 10, 1), ReaderError);
        EXPECT_THROW(reader.SSFDCReadBlockEx(raw, 9, 1), ReaderError);
        EXPECT_THROW(reader.SSFDCReadPage(raw, 0, 1, 0), ReaderError);
        EXPECT_THROW(reader.SSFDCEraseBlock(9, 1), ReaderError);
        EXPECT_TRUE(reader.cardPulled());
        EXPECT_EQ(readFileBytes(other), otherBefore);
        EXPECT_EQ(readFileBytes(image), imageBefore);
        // The pulled card is free for others at once.
        EXPECT_TRUE(freeForOthers(image));

        // Whatever is in the slot now is a new card for a new initialisation.
        slot.insert(image);
        ASSERT_NE(reader.SSFDCInitialize(0), 0);
        EXPECT_FALSE(reader.cardPulled());
        EXPECT_NE(reader.SSFDCReadBlockEx(raw, 9, 1), 0);
    }
}

TEST(CardPulled, WriteStopsWithItsErrorAndTheCardRecoversAtTheNextMount) {
    TempDir dir;
    const auto image = dir / "card.img";
    twoMemos().build(image);
    const ReaderSlot slot(dir / "slot");
    slot.insert(image);
    const auto pcFile = dir / "long.dat";
    writeFileBytes(pcFile, patternBytes(12 * 16384, 5));

    {
        VirtualReader reader(slot);
        FakeJobUi ui;
        FlashCard card(reader, ui);
        ASSERT_EQ(card.connectAndRecover(), FlashCard::ConnectResult::Mounted);
        ui.onPump = [&](int pump) {
            if (pump == 4) slot.eject();
        };
        EXPECT_FALSE(card.WriteFlashFileList(2, std::vector<std::string>{pcFile.string()}));
        EXPECT_TRUE(reader.cardPulled());
        EXPECT_EQ(ui.boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg6"});
        const auto gauges = ui.callsOf(UiCall::Kind::ProgressCurrent);
        ASSERT_FALSE(gauges.empty());
        EXPECT_LT(std::max_element(gauges.begin(), gauges.end(), [](auto& a, auto& b) { return a.value < b.value; })->value,
                  100);  // the job stopped where the card went
        EXPECT_GE(ui.pumps(), 4);
    }

    // Put back and mounted, the card is consistent: the old files intact, the cut-short write
    // finished by the recovery as a file of what reached the card.
    slot.insert(image);
    {
        VirtualReader reader(slot);
        FakeJobUi ui;
        FlashCard card(reader, ui);
        ASSERT_EQ(card.connectAndRecover(), FlashCard::ConnectResult::Mounted);
        EXPECT_EQ(card.FlashFolderFileCount[1], 2u);
        EXPECT_LE(card.FlashFolderFileCount[2], 1u);
        const auto job = card.readPendingJobRecord();
        EXPECT_TRUE(job && job->empty());
    }
    expectCardSound(image);
}

TEST(CardLock, QboxRefusesACardAnotherProgramHolds) {
    TempDir dir;
    const auto image = dir / "card.img";
    twoMemos().build(image);
    writeFileBytes(dir / "memo.dat", patternBytes(5000, 2));
    const Bytes before = readFileBytes(image);

    VirtualReader holder(image);  // this test program holds the card, as the application would
    ASSERT_NE(holder.SSFDCInitialize(0), 0);
    // A new image is not put in place of one in use either: the holder would go on writing into
    // the old one and report files that are gone.
    for (const std::string& args : {"card put " + quoted(image) + " B " + quoted(dir / "memo.dat"), "card ls " + quoted(image),
                                    "card create " + quoted(image) + " --device 0x73 --formatted --force"}) {
        SCOPED_TRACE(args);
        const CliRun run = runQbox(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, image.string() + ": the card is in use by another program")) << run.err;
        EXPECT_TRUE(contains(run.err, "process " + std::to_string(::getpid()))) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(readFileBytes(image), before);

    holder.closeHandle(holder.DEVICEGetHandle());
    const CliRun put = runQbox("card put " + quoted(image) + " B " + quoted(dir / "memo.dat"), dir.path());
    EXPECT_EQ(put.status, 0) << put.err;
    expectCardSound(image);
}

TEST(CardPulled, CopyToThePcStopsWithItsError) {
    TempDir dir;
    const auto image = dir / "card.img";
    CardBuilder b(0x73);
    b.files(1, 1, 12 * 16384);
    b.build(image);
    const ReaderSlot slot(dir / "slot");
    slot.insert(image);
    fs::create_directories(dir / "pc");

    VirtualReader reader(slot);
    FakeJobUi ui;
    FlashCard card(reader, ui);
    ASSERT_EQ(card.connectAndRecover(), FlashCard::ConnectResult::Mounted);
    ui.onPump = [&](int pump) {
        if (pump == 3) slot.eject();
    };
    EXPECT_FALSE(card.UploadFlashFileList(1, std::vector<int>{0}, (dir / "pc").string()));
    EXPECT_EQ(ui.boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg6"});
    const auto gauges = ui.callsOf(UiCall::Kind::ProgressCurrent);
    ASSERT_FALSE(gauges.empty());
    EXPECT_LT(std::max_element(gauges.begin(), gauges.end(), [](auto& a, auto& c) { return a.value < c.value; })->value, 100);
}

// The holder puts a new image in place of the card before it lets go (as `card create --force`
// does): the waiting reader opens the new image, not the replaced file nobody sees again.
TEST(CardLock, ReaderWaitingForAReplacedImageOpensTheNewOne) {
    TempDir dir;
    const auto image = dir / "card.img";
    VirtualReader::createBlankImage(image, 0xEC, 0x73);
    VirtualReader::createBlankImage(dir / "new.img", 0xEC, 0x75);
    ASSERT_EQ(std::system(("flock " + quoted(image) + " sh -c 'sleep 0.4; mv " + quoted(dir / "new.img") + " " + quoted(image) +
                           "' & sleep 0.1")
                              .c_str()),
              0);
    VirtualReader reader(image);
    ASSERT_NE(reader.SSFDCInitialize(0), 0);
    ASSERT_TRUE(reader.chip());
    EXPECT_EQ(reader.chip()->deviceCode, 0x75);
    EXPECT_FALSE(freeForOthers(image));  // and it holds the new image
}
