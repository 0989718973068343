#pragma once
// The lists an editor document carries beside its samples: named markers (possibly paired),
// cut entries and volume-envelope points, and the region of a wave they describe. Plain data,
// shared by the documents, the edit operations, the undo stack and the region file.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbox::editor {

inline constexpr int32_t DefaultMarkerColor = 0x0000FFFF;  // yellow
inline constexpr int32_t UnityLevel = 16384;                // envelope level of unity gain
inline constexpr int32_t MaxLevel = 32768;                  // highest level the envelope shows
inline constexpr size_t MarkerNameMax = 80;
inline constexpr size_t MarkerCommentMax = 255;

// One named position. IDs are unique and positive within a list; NextID names the partner of a
// pair (0: not paired).
struct Marker {
    int32_t ID = 0;
    int32_t NextID = 0;
    int64_t Offset = 0;  // sample position
    std::string Name;
    std::string Comment;
    int32_t Color = DefaultMarkerColor;
    int32_t Flags = 0;
    bool Fixed = false;
    bool Visible = true;

    bool operator==(const Marker&) const = default;
};

// Markers kept sorted by Offset; a marker inserted at an Offset that already holds markers goes
// after them.
class MarkerList {
public:
    const std::vector<Marker>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Marker& operator[](size_t i) const { return items_[i]; }
    void clear() { items_.clear(); }

    size_t insert(const Marker& m) {
        auto it = std::upper_bound(items_.begin(), items_.end(), m.Offset,
                                   [](int64_t off, const Marker& x) { return off < x.Offset; });
        const auto at = items_.insert(it, m);  // may move the list: begin() after it
        return static_cast<size_t>(at - items_.begin());
    }
    void erase(size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }

    std::optional<size_t> indexOfId(int32_t id) const {
        if (id == 0) return std::nullopt;
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].ID == id) return i;
        return std::nullopt;
    }
    std::optional<size_t> indexAtOffset(int64_t offset) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].Offset == offset) return i;
        return std::nullopt;
    }
    // The partner of a paired marker, when it is in this list.
    std::optional<size_t> partnerOf(size_t i) const {
        const Marker& m = items_[i];
        if (m.NextID == 0 || m.NextID == m.ID) return std::nullopt;
        return indexOfId(m.NextID);
    }

    bool operator==(const MarkerList&) const = default;

private:
    std::vector<Marker> items_;
};

// One cut entry: a range left out when the wave is played or written.
struct Cut {
    int64_t Start = 0;
    int64_t Length = 0;
    int64_t Third = 0;  // carried through unchanged

    bool operator==(const Cut&) const = default;
};
using CutList = std::vector<Cut>;

// One envelope point; the list is sorted by position.
struct EnvelopePoint {
    int64_t Position = 0;  // sample
    int32_t Level = UnityLevel;

    bool operator==(const EnvelopePoint&) const = default;
};
using FadeList = std::vector<EnvelopePoint>;

// A wave as far as its lists and positions go: the file it reads, the start and end of its
// play range, the play position relative to the start, and its lists. A wave without a cut
// list (or marker list) has none at all, which differs from an empty one for the region file.
struct WaveRegion {
    std::string FileName;
    int64_t StartPos = 0;
    int64_t EndPos = 0;
    int64_t Position = 0;
    FadeList Fades;
    std::optional<CutList> Cuts;
    std::optional<MarkerList> Markers;

    bool operator==(const WaveRegion&) const = default;
};

}  // namespace qbox::editor
