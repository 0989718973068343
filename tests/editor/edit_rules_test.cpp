// How markers and envelope points follow the samples through the edit operations.

#include <gtest/gtest.h>

#include <set>

#include "editor/edit_rules.h"

namespace qbox::editor {
namespace {

// Builds a marker named "m" followed by its ID; a next of 0 leaves it unpaired.
Marker marker(int32_t id, int64_t offset, int32_t next = 0, int32_t color = 0x00FF0000) {
    Marker m;
    m.ID = id;
    m.NextID = next;
    m.Offset = offset;
    m.Name = "m" + std::to_string(id);
    m.Color = color;
    return m;
}

// Inserts the markers in the order given, but indexing returns them sorted by offset, as the range
// tests below read them.
MarkerList list(std::initializer_list<Marker> ms) {
    MarkerList l;
    for (const Marker& m : ms) l.insert(m);
    return l;
}

// Between points the level is interpolated linearly: 50, halfway from 16384 to 32768, gives 24576.
// An empty list, a position before the first point or a single point gives 0.
TEST(EnvelopeLevel, FollowsTheSegmentsAndTheirEdges) {
    const FadeList f{{0, 16384}, {100, 32768}, {200, 0}};
    struct Case {
        FadeList fades;
        int64_t at;
        int32_t level;
    } cases[] = {
        {{}, 5, 0},
        {f, -1, 0},                    // before the first point
        {f, 0, 16384},
        {f, 50, 24576},
        {f, 150, 16384},
        {f, 201, -327},                // past the end: along the last segment, quotient truncated
        {f, 199, 328},                 // 32768 − 32440.32 truncated towards zero
        {{{0, 0}, {3, 10}}, 1, 3},     // 10/3 truncated
        {{{0, 5}, {10, 5}, {10, 9}}, 20, 0},  // two points at one position
        {{{7, 100}}, 7, 0},            // a single point
    };
    for (const Case& c : cases) EXPECT_EQ(levelAt(c.fades, c.at), c.level) << "at " << c.at;
}

// Both ends of the range are inclusive: marker 5 at 300 is taken and marker 6 at 301 is not.
// Offsets become relative to 100, and the result sorted by offset is 1 at 0, 3 at 50, 2 at 150 and
// 5 at 200.
TEST(RangeRules, CopyKeepsWholePairsAndBreaksHalfPairs) {
    // Pair 1/2 fully inside [100, 300]; pair 3/4 cut in half; 5 exactly at the end; 6 outside.
    const MarkerList doc = list({marker(1, 100, 2), marker(2, 250, 1), marker(3, 150, 4), marker(4, 400, 3),
                                 marker(5, 300), marker(6, 301)});
    const MarkerList c = markersOfRange(doc, 100, 300);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].ID, 1);
    EXPECT_EQ(c[0].Offset, 0);
    EXPECT_EQ(c[0].NextID, 2);
    EXPECT_EQ(c[0].Color, 0x00FF0000);
    EXPECT_EQ(c[1].ID, 3);
    // Marker 3 loses its partner link and takes DefaultMarkerColor, while the whole pair keeps
    // both its link and its colour.
    EXPECT_EQ(c[1].NextID, 0);
    EXPECT_EQ(c[1].Color, DefaultMarkerColor);
    EXPECT_EQ(c[2].ID, 2);
    EXPECT_EQ(c[2].NextID, 1);
    EXPECT_EQ(c[3].ID, 5);
    EXPECT_EQ(c[3].Offset, 200);
}

TEST(RangeRules, EnvelopeOfRangeTakesEdgeLevelsAndInnerPoints) {
    const FadeList src{{0, 0}, {100, 10000}, {150, 20000}, {300, 20000}, {400, 0}};
    // Points at S and E are dropped (the edge points sit there), inner ones are shifted.
    EXPECT_EQ(envelopeOfRange(src, 100, 300), (FadeList{{0, 10000}, {50, 20000}, {200, 20000}}));
    // From 50 to 350 the edge levels are interpolated: 5000 halfway up to 10000, and 10000 halfway
    // down from 20000. The inner points 100, 150 and 300 shift to 50, 100 and 250.
    EXPECT_EQ(envelopeOfRange(src, 50, 350), (FadeList{{0, 5000}, {50, 10000}, {100, 20000}, {250, 20000}, {300, 10000}}));
}

// The seeded generator makes the run repeatable. The clip is pasted twice at 50 with length 20, so
// the second paste meets the IDs the first one added.
TEST(PasteRules, MarkersAfterTheInsertionMoveAndClipPairsStayPairs) {
    std::mt19937 rng(7);
    const MarkerList doc = list({marker(10, 0), marker(11, 50), marker(12, 51)});
    // Clip: a pair (1, 2), a marker whose partner is not in the clip, and a pair at one offset.
    const MarkerList clip = list({marker(1, 0, 2), marker(2, 5, 1), marker(3, 7, 99), marker(4, 9, 5), marker(5, 9, 4)});
    MarkerList once = markersAfterPaste(doc, clip, 50, 20, rng);
    MarkerList twice = markersAfterPaste(once, clip, 50, 20, rng);

    // The marker at the insertion point stays before the block; the one after it moves.
    EXPECT_TRUE(once.indexOfId(11) && once[*once.indexOfId(11)].Offset == 50);
    EXPECT_EQ(once[*once.indexOfId(12)].Offset, 71);
    // 3 document markers plus 5 from the clip give 8, and the second paste gives 13.
    ASSERT_EQ(once.size(), 8u);
    ASSERT_EQ(twice.size(), 13u);

    std::set<int32_t> ids;
    for (const Marker& m : twice.items()) {
        EXPECT_GT(m.ID, 0);
        ids.insert(m.ID);
        // Marker 3's partner 99 is not in the clip, so every pasted copy of it is unpaired and
        // recoloured.
        if (m.Name == "m3") {
            EXPECT_EQ(m.NextID, 0);
            EXPECT_EQ(m.Color, DefaultMarkerColor);
        }
        if (m.Name == "m1" || m.Name == "m2" || m.Name == "m4" || m.Name == "m5") {
            auto p = twice.indexOfId(m.NextID);
            ASSERT_TRUE(p) << m.Name;
            EXPECT_EQ(twice[*p].NextID, m.ID);
            const std::string want = m.Name == "m1" ? "m2" : m.Name == "m2" ? "m1" : m.Name == "m4" ? "m5" : "m4";
            EXPECT_EQ(twice[*p].Name, want);
        }
    }
    EXPECT_EQ(ids.size(), twice.size());  // every ID unique, the pasted pairs included
}

TEST(DeleteRules, AMarkerInsideTakesItsPartnerAlong) {
    // 1 lies inside, its partner 2 far outside; 4 sits exactly at the selection end.
    const MarkerList doc = list({marker(1, 40, 2), marker(2, 500, 1), marker(3, 10), marker(4, 60), marker(5, 61)});
    // Deleting 30 to 60 removes marker 1 inside it, its partner 2 and marker 4 at the end, 60.
    // Marker 3 before the range stays, and marker 5 at 61 moves back by 30 to 31.
    const MarkerList out = markersAfterDelete(doc, 30, 60);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ID, 3);
    EXPECT_EQ(out[0].Offset, 10);
    EXPECT_EQ(out[1].ID, 5);
    EXPECT_EQ(out[1].Offset, 31);
    // The entry at 35 is dropped, the one at 100 moves back by 20 to 80, and the one at 0 stays.
    EXPECT_EQ(cutsAfterDelete({{35, 10, 7}, {100, 5, 9}, {0, 3, 1}}, 40, 60), (CutList{{80, 5, 9}, {0, 3, 1}}));
}

TEST(PasteRules, EnvelopeJoinsDropCollinearPoints) {
    struct Case {
        const char* what;
        FadeList doc, clip;
        int64_t P, L;
        FadeList want;
    } cases[] = {
        {"flat into flat: no join point stays", {{0, 16384}, {1000, 16384}}, {{0, 16384}, {100, 16384}}, 400, 100,
         {{0, 16384}, {1100, 16384}}},
        {"a louder clip keeps its edges and both joins",
         {{0, 16384}, {1000, 16384}}, {{0, 20000}, {100, 20000}}, 400, 100,
         {{0, 16384}, {400, 16384}, {401, 20000}, {500, 20000}, {501, 16384}, {1100, 16384}}},
        {"a flat clip in a ramp: the clip's inner joins go, both edges stay",
         {{0, 0}, {1000, 1000}}, {{0, 400}, {10, 400}}, 400, 10,
         {{0, 0}, {400, 400}, {411, 400}, {1010, 1000}}},
        {"a clip that goes on along the ramp: the point at P lies on the line and goes",
         {{0, 0}, {1000, 1000}}, {{0, 400}, {10, 410}}, 400, 10,
         {{0, 0}, {410, 410}, {411, 400}, {1010, 1000}}},
    };
    // The clip's first point lands at P + 1 and its last at P + L, and the document resumes at P +
    // L + 1. In the louder case that gives 401, 500 and 501.
    for (const Case& c : cases) EXPECT_EQ(envelopeAfterPaste(c.doc, c.clip, c.P, c.L), c.want) << c.what;
}

// N is the document length. The levels at S and E move to S − 1 and S + 1, here 100 at 99 and 200
// at 101, and later points move back by E − S. From the start, the level at 100 is 16384 plus
// −838400/500 truncated to −1676, which gives 14708 at 1.
TEST(DeleteRules, EnvelopeKeepsTheLevelsAroundTheGap) {
    struct Case {
        const char* what;
        FadeList doc;
        int64_t S, E, N;
        FadeList want;
    } cases[] = {
        {"flat: nothing planned", {{0, 16384}, {1000, 16384}}, 100, 200, 1000, {{0, 16384}, {900, 16384}}},
        {"different sides: both edges kept", {{0, 0}, {1000, 1000}}, 100, 200, 1000,
         {{0, 0}, {99, 100}, {101, 200}, {900, 1000}}},
        {"from the start", {{0, 16384}, {500, 8000}, {1000, 16384}}, 0, 100, 1000,
         {{1, 14708}, {400, 8000}, {900, 16384}}},  // the load puts the first point back at 0
    };
    for (const Case& c : cases) EXPECT_EQ(envelopeAfterDelete(c.doc, c.S, c.E, c.N), c.want) << c.what;
}

// The top level is 32768, so a list already at it cannot rise and returns false. 30000 times
// 1.122462 would pass the top, so the factor is cut to 32768/30000 and 15000 becomes 16384.
// Scaling down, 16384 times 0.8908987 is 14596.48, truncated to 14596.
TEST(EnvelopeScale, TheFactorIsLimitedToTheTopLevel) {
    FadeList top{{0, 32768}, {10, 16384}};
    EXPECT_FALSE(scaleEnvelope(top, 1.122462));
    EXPECT_EQ(top, (FadeList{{0, 32768}, {10, 16384}}));
    FadeList near{{0, 30000}, {10, 15000}};
    EXPECT_TRUE(scaleEnvelope(near, 1.122462));
    EXPECT_EQ(near, (FadeList{{0, 32768}, {10, 16384}}));
    FadeList down{{0, 16384}};
    EXPECT_TRUE(scaleEnvelope(down, 0.8908987));
    EXPECT_EQ(down[0].Level, 14596);
}

// An empty list gets unity points of 16384 at 0 and at the length. A last point past the length,
// 900 here, moves to 800 and keeps its level.
TEST(EnvelopeLoad, TwoUnityPointsTakeTheSourceEdges) {
    EXPECT_EQ(envelopeForLoad({}, 800), (FadeList{{0, 16384}, {800, 16384}}));
    EXPECT_EQ(envelopeForLoad({{0, 100}, {50, 7}, {900, 200}}, 800), (FadeList{{0, 100}, {50, 7}, {800, 200}}));
}

}  // namespace
}  // namespace qbox::editor
