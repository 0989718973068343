/*
 * Keeps markers, cut entries and envelope points in step with the samples when a range is copied,
 * pasted or deleted, and sets up or scales an envelope. The envelope functions build on levelAt,
 * which interpolates between points in position order, and addPoint, which inserts in that order
 * without duplicating a position. The edit functions return new lists and leave their inputs
 * alone; only addPoint and scaleEnvelope change the list passed in.
 */
#include "editor/edit_rules.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qbox::editor {

int32_t levelAt(const FadeList& f, int64_t position) {
    if (f.empty()) return 0;
    // after ends at the first point past position; past the last point it is pulled back so the
    // last segment is extrapolated. For example, with (0,100),(10,200) and position 15, after
    // becomes 1, and the level is 100 + 100*15/10 = 250.
    size_t after = 0;
    while (after < f.size() && f[after].Position <= position) ++after;
    if (after == f.size()) after = f.size() - 1;
    // No point lies at or before position, or the list has a single point.
    if (after == 0) return 0;
    const EnvelopePoint& a = f[after - 1];
    const EnvelopePoint& b = f[after];
    if (b.Position == a.Position) return 0;
    // The quotient truncates toward zero, so a result that is not exact lands toward a's level.
    // For example, 200→100 over 3 at offset 1 gives 167.
    const int64_t num = int64_t{b.Level - a.Level} * (position - a.Position);
    return static_cast<int32_t>(a.Level + num / (b.Position - a.Position));
}

size_t addPoint(FadeList& f, int64_t position, int32_t level) {
    // A point already at the position keeps its own level; the level passed in is dropped.
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i].Position == position) return i;
    auto it = std::upper_bound(f.begin(), f.end(), position,
                               [](int64_t p, const EnvelopePoint& x) { return p < x.Position; });
    const auto at = f.insert(it, EnvelopePoint{position, level});  // may move the list: begin() after it
    return static_cast<size_t>(at - f.begin());
}

int32_t newMarkerId(const MarkerList& list, std::mt19937& rng, int32_t alsoAvoid) {
    std::uniform_int_distribution<int32_t> dist(1, 0x7FFFFFFF);
    // Redraws until an ID is free. The default alsoAvoid of 0 excludes nothing extra, as 0 is
    // outside the range drawn.
    for (;;) {
        const int32_t id = dist(rng);
        if (id != alsoAvoid && !list.indexOfId(id)) return id;
    }
}

MarkerList markersOfRange(const MarkerList& source, int64_t S, int64_t E) {
    MarkerList out;
    for (size_t i = 0; i < source.size(); ++i) {
        Marker m = source[i];
        // Both ends are inclusive: with S=10 and E=20, markers at 10 and 20 are kept and land at 0
        // and 10.
        if (m.Offset < S || m.Offset > E) continue;
        if (m.NextID != 0) {
            auto p = source.partnerOf(i);
            // A pair with one end outside [S, E] is broken, and the end kept becomes an unpaired
            // marker.
            if (!p || source[*p].Offset < S || source[*p].Offset > E) {
                m.NextID = 0;
                m.Color = DefaultMarkerColor;
            }
        }
        m.Offset -= S;
        out.insert(m);
    }
    return out;
}

FadeList envelopeOfRange(const FadeList& source, int64_t S, int64_t E) {
    // The edge points carry the interpolated levels at S and E, so the copied range keeps its
    // levels even where the source has no points there.
    FadeList out{{0, levelAt(source, S)}, {E - S, levelAt(source, E)}};
    for (const EnvelopePoint& p : source) {
        if (p.Position < S || p.Position > E) continue;
        const int64_t at = p.Position - S;
        if (at <= 0 || at >= E - S) continue;  // not strictly between the first and last point
        addPoint(out, at, p.Level);
    }
    return out;
}

MarkerList markersAfterPaste(const MarkerList& document, const MarkerList& clip, int64_t P, int64_t L,
                             std::mt19937& rng) {
    MarkerList out;
    for (Marker m : document.items()) {
        // Only markers strictly after P move; a marker at P stays before the pasted samples.
        if (m.Offset > P) m.Offset += L;
        out.insert(m);
    }
    for (size_t i = 0; i < clip.size(); ++i) {
        Marker m = clip[i];
        m.Offset += P;
        const auto partner = clip.partnerOf(i);
        // A clipboard marker without a partner in the clipboard gets a fresh ID and no link.
        if (!partner) {
            m.ID = newMarkerId(out, rng);
            m.NextID = 0;
            m.Color = DefaultMarkerColor;
            out.insert(m);
            continue;
        }
        // The pair goes in with whichever of the two comes first in the list, so a pair whose
        // markers share one Offset is kept too.
        if (*partner < i) continue;
        Marker q = clip[*partner];
        q.Offset += P;
        m.ID = newMarkerId(out, rng);
        // m is not in out yet, so q's ID must also avoid m's.
        q.ID = newMarkerId(out, rng, m.ID);
        m.NextID = q.ID;
        q.NextID = m.ID;
        out.insert(q);
        out.insert(m);
    }
    return out;
}

FadeList envelopeAfterPaste(const FadeList& document, const FadeList& clip, int64_t P, int64_t L) {
    FadeList f = document;
    // This is the document's level at P, before any shift; both joins return to it.
    const int32_t L0 = levelAt(f, P);
    for (EnvelopePoint& p : f)
        if (p.Position > P) p.Position += L;
    // The join at P goes in before the clipboard's points: P keeps the document's level, and the
    // clipboard's first level starts at P + 1. (Added after them, the clipboard's point at 0
    // would take P and bend the document's envelope before the insertion.)
    const size_t i1 = addPoint(f, P, L0);
    for (const EnvelopePoint& p : clip) addPoint(f, p.Position + P, p.Level);
    const int32_t W = levelAt(clip, 0);
    const int32_t X = levelAt(clip, L);
    // addPoint keeps a clipboard point already at P+1 or P+L, so the clipboard's own levels win
    // there.
    const size_t i2 = addPoint(f, P + 1, W);
    const size_t i3 = addPoint(f, P + L, X);
    const size_t i4 = addPoint(f, P + L + 1, L0);
    auto pos = [&](size_t i) { return f[i].Position; };
    auto lvl = [&](size_t i) { return int64_t{f[i].Level}; };
    std::vector<size_t> marked;
    // If the clipboard starts at the document's level, the step at P+1 is redundant. P also goes
    // when its neighbours line up with it, which is checked by cross-multiplied slopes in
    // integers. For example, (0,100),(10,200),(20,300) gives 100*10 == 10*100.
    if (W == L0) {
        marked.push_back(i2);
        if (i1 > 0 && i2 + 1 < f.size() &&
            (L0 - lvl(i1 - 1)) * (pos(i2 + 1) - P) == (P - pos(i1 - 1)) * (lvl(i2 + 1) - L0))
            marked.push_back(i1);
    }
    // The same test is applied at the end: P+L goes when X equals L0, and P+L+1 goes when it lies
    // on a line with its neighbours.
    if (X == L0) {
        marked.push_back(i3);
        if (i4 + 1 < f.size() && i3 > 0 &&
            (X - lvl(i3 - 1)) * (pos(i4 + 1) - pos(i4)) == (pos(i4) - pos(i3 - 1)) * (lvl(i4 + 1) - X))
            marked.push_back(i4);
    }
    // Two joins can name one point. The indices are made unique, then erased from the back so that
    // earlier erasures do not shift those still to go.
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    for (size_t k = marked.size(); k-- > 0;) f.erase(f.begin() + static_cast<std::ptrdiff_t>(marked[k]));
    return f;
}

MarkerList markersAfterDelete(const MarkerList& document, int64_t S, int64_t E) {
    std::vector<bool> gone(document.size(), false);
    for (size_t i = 0; i < document.size(); ++i) {
        if (document[i].Offset < S || document[i].Offset > E) continue;
        gone[i] = true;
        // A marker inside the range takes its partner with it, even one outside.
        if (auto p = document.partnerOf(i)) gone[*p] = true;
    }
    MarkerList out;
    for (size_t i = 0; i < document.size(); ++i) {
        if (gone[i]) continue;
        Marker m = document[i];
        // For example, with S=10 and E=20, a marker at 25 moves to 15.
        if (m.Offset > E) m.Offset -= E - S;
        out.insert(m);
    }
    return out;
}

FadeList envelopeAfterDelete(const FadeList& document, int64_t S, int64_t E, int64_t rangeMax) {
    FadeList f = document;
    if (f.empty()) return f;
    // u and v are the levels just outside the range. Within one sample of either document edge,
    // the first or last point's level is taken instead.
    const int32_t u = S <= 1 ? f.front().Level : levelAt(f, S);
    const int32_t v = E >= rangeMax - 1 ? f.back().Level : levelAt(f, E);
    bool first = true, second = true;
    // With equal levels, one join is enough. At an edge, that edge's join is dropped. Otherwise
    // both go when the last point up to S−1 and the first point after E keep one slope across the
    // gap, and only the S−1 join goes when they do not.
    if (u == v) {
        if (S == 0) {
            first = false;
        } else if (E == rangeMax) {
            second = false;
        } else {
            const EnvelopePoint* a = nullptr;
            const EnvelopePoint* b = nullptr;
            for (const EnvelopePoint& p : f)
                if (p.Position <= S - 1) a = &p;
            for (const EnvelopePoint& p : f)
                if (p.Position > E) {
                    b = &p;
                    break;
                }
            if (a && b &&
                (int64_t{u} - a->Level) * (b->Position - E) == (int64_t{b->Level} - v) * (S - a->Position)) {
                first = second = false;
            } else {
                first = false;
            }
        }
    }
    const int64_t lo = f.front().Position, hi = f.back().Position;
    // Joins go in only strictly inside the envelope's span.
    if (first && S - 1 > lo && S - 1 < hi) addPoint(f, S - 1, u);
    if (second && E + 1 > lo && E + 1 < hi) addPoint(f, E + 1, v);
    FadeList out;
    for (EnvelopePoint p : f) {
        if (p.Position >= S && p.Position <= E) continue;
        if (p.Position > E) p.Position -= E - S;
        out.push_back(p);
    }
    return out;
}

CutList cutsAfterDelete(const CutList& cuts, int64_t S, int64_t E) {
    CutList out;
    for (Cut c : cuts) {
        // A cut containing S is dropped whole, including one that starts at S; cuts starting after
        // S move back by E−S.
        if (c.Start <= S && S < c.Start + c.Length) continue;
        if (c.Start > S) c.Start -= E - S;
        out.push_back(c);
    }
    return out;
}

FadeList envelopeForLoad(const FadeList& source, int64_t N) {
    // The source's end levels are used whatever positions its end points had.
    FadeList f{{0, UnityLevel}, {N, UnityLevel}};
    if (source.size() < 2) return f;
    f.front().Level = source.front().Level;
    f.back().Level = source.back().Level;
    for (size_t i = 1; i + 1 < source.size(); ++i)
        if (source[i].Position > 0 && source[i].Position < N) addPoint(f, source[i].Position, source[i].Level);
    return f;
}

bool scaleEnvelope(FadeList& fades, double factor) {
    int32_t top = 0;
    for (const EnvelopePoint& p : fades) top = std::max(top, p.Level);
    // For example, with a top of 20000 and a factor of 2, the factor becomes MaxLevel/20000.
    if (top > 0 && top * factor > MaxLevel) factor = double{MaxLevel} / top;
    if (std::abs(factor - 1.0) < 1e-9) return false;
    bool changed = false;
    for (EnvelopePoint& p : fades) {
        // Rounded to nearest, then clamped, so a negative factor gives 0; changed is set only by a
        // level that really differs.
        const auto level = static_cast<int32_t>(std::lround(p.Level * factor));
        const int32_t clamped = std::clamp(level, 0, MaxLevel);
        if (clamped != p.Level) changed = true;
        p.Level = clamped;
    }
    return changed;
}

}  // namespace qbox::editor
