#pragma once
// An editor engine over a fresh temporary folder, with small 16-bit documents built in code.

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "editor/editor_engine.h"
#include "support/wav_fixture.h"

namespace qbox::editor::test {

using qbox::test::TempDir;

// Samples 1, 2, 3 ... n (so every position is recognisable).
inline std::vector<int16_t> ramp(size_t n, int16_t first = 1) {
    std::vector<int16_t> s(n);
    std::iota(s.begin(), s.end(), first);
    return s;
}

inline std::vector<int16_t> samplesOf(const std::filesystem::path& p) { return qbox::test::readPcmWav(p).samples; }

// The files of a folder, without the instance files of running editors ("i*.lock").
inline std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!(name.size() > 5 && name[0] == 'i' && name.ends_with(".lock"))) names.insert(name);
    }
    return names;
}

class EditorFixture : public ::testing::Test {
protected:
    TempDir dir;
    TempStore store{dir / "editor"};
    MemoryClipboard clip{dir / "editor" / "clip.tmp"};
    EditIo io;
    std::unique_ptr<EditorEngine> engine = std::make_unique<EditorEngine>(store, clip, io);

    // Rebuilds the engine after io was changed.
    void useIo() { engine = std::make_unique<EditorEngine>(store, clip, io); }

    std::filesystem::path writeWav(const std::string& name, const std::vector<int16_t>& samples, uint32_t rate = 8000) {
        auto p = dir / name;
        qbox::test::writeFile(p, qbox::test::pcmWav(samples, 1, rate));
        return p;
    }
    // Opens `samples` as the edit document.
    std::filesystem::path openEdit(const std::vector<int16_t>& samples, uint32_t rate = 8000) {
        auto p = writeWav("doc.wav", samples, rate);
        OpResult r = engine->openFile(Pane::Edit, p);
        EXPECT_TRUE(r.done()) << r.messageKey << " " << r.why;
        return p;
    }
    std::vector<int16_t> editSamples() { return samplesOf(engine->edit().FileName); }
};

}  // namespace qbox::editor::test
