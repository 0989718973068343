// The chunked writer under a disk that fills: no chunk without the chunk plus the margin free,
// however rarely the free space is measured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "editor/pcm_file.h"
#include "support/wav_fixture.h"

namespace qbox::editor::test {
namespace {

using qbox::test::TempDir;

uint64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TEST(ChunkWriter, NeverWritesAChunkWithoutTheMarginFree) {
    TempDir dir;
    const uint64_t sourceBytes = 10ull << 20;
    {
        std::vector<uint8_t> data(sourceBytes, 0x11);
        qbox::test::writeFile(dir / "src.raw", data);
    }
    InputFile in(dir / "src.raw");
    ASSERT_TRUE(in.ok());

    struct Case {
        const char* name;
        uint64_t capacity;      // a disk of this many free bytes when the write starts
        uint64_t othersAfter;   // bytes another program writes right after the first measurement
        bool completes;
    };
    const Case cases[] = {
        {"plenty", 1ull << 40, 0, true},
        {"exactly enough", sourceBytes + 44 + FreeSpaceMargin, 0, true},
        {"one byte short", sourceBytes + 44 + FreeSpaceMargin - 1, 0, false},
        {"half", sourceBytes / 2, 0, false},
        {"another program fills it", sourceBytes * 2, sourceBytes * 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir / (std::string(c.name) + ".wav");
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        int probes = 0;
        uint64_t othersWrote = 0;
        bool violated = false;
        EditIo io;
        // A model disk: what is free is the capacity less our file and what others wrote.
        io.freeSpace = [&](const std::filesystem::path&) {
            ++probes;
            const uint64_t used = sizeOf(fd) + othersWrote;
            const uint64_t free = used >= c.capacity ? 0 : c.capacity - used;
            if (probes == 1) othersWrote = c.othersAfter;
            return free;
        };
        // Before each chunk: the real free space must hold the chunk and the margin.
        io.failWrite = [&](uint64_t) {
            const uint64_t used = sizeOf(fd) + othersWrote;
            if (used + EditChunkBytes + FreeSpaceMargin > c.capacity) violated = true;
            return false;
        };
        std::vector<int> percents;
        std::string why;
        const WriteStatus s = writePcmWav(fd, dir.path(), 8000, {ByteRange{in.fd(), 0, sourceBytes}}, io,
                                          [&](int p) {
                                              percents.push_back(p);
                                              return true;
                                          },
                                          {}, &why);
        ::close(fd);
        EXPECT_EQ(s, c.completes ? WriteStatus::Ok : WriteStatus::Failed) << why;
        if (c.name != std::string("another program fills it")) {
            EXPECT_FALSE(violated);
        } else {
            // Others filled the disk behind the writer's back: it notices within one probe interval.
            EXPECT_LE(std::filesystem::file_size(out), 44 + FreeSpaceProbeBytes + EditChunkBytes);
        }
        if (c.completes) {
            // Measured rarely when the disk is roomy; the gauge sees each percentage once, up to 100.
            EXPECT_LE(probes, static_cast<int>(sourceBytes / FreeSpaceProbeBytes) + 2);
            ASSERT_FALSE(percents.empty());
            EXPECT_EQ(percents.back(), 100);
            EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) ==
                        percents.end());
        }
    }
}

}  // namespace
}  // namespace qbox::editor::test
