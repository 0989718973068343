// Fuzzes LoadRegionFile on any bytes: a file that loads is written again and reads back as the
// same region; a file that does not load leaves the wave empty, with its lists still there.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/region_file.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

qbox::editor::WaveRegion waveWithLists() {
    qbox::editor::WaveRegion w;
    w.Cuts.emplace();
    w.Markers.emplace();
    return w;
}

// One file per fuzzing process, rewritten for every input and removed at exit.
const std::string& inputPath() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_region_file.XXXXXX";
        const int fd = ::mkstemp(name);
        check(fd >= 0);
        ::close(fd);
        static std::string keep = name;
        std::atexit([] { ::unlink(keep.c_str()); });
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(inputPath().c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);

    qbox::editor::WaveRegion wave = waveWithLists();
    wave.FileName = "before";
    wave.EndPos = 7;
    if (!qbox::editor::LoadRegionFile(wave, inputPath())) {
        check(wave == waveWithLists());
        return 0;
    }
    check(wave.Position == 0);
    for (size_t i = 1; i < wave.Fades.size(); ++i) check(wave.Fades[i - 1].Position <= wave.Fades[i].Position);
    for (size_t i = 1; i < wave.Markers->size(); ++i)
        check((*wave.Markers)[i - 1].Offset <= (*wave.Markers)[i].Offset);
    for (const auto& m : wave.Markers->items()) check(m.Name.size() <= 4 * 80 && m.Comment.size() <= 4 * 255);

    qbox::editor::WaveRegion again = waveWithLists();
    check(qbox::editor::ParseRegionFile(again, qbox::editor::RegionFileText(wave)));
    check(again == wave);
    return 0;
}
