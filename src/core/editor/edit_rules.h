#pragma once
// How markers, cut entries and envelope points follow the samples through Copy, Paste, Delete
// and Trim, and the envelope arithmetic they share. Pure functions over the lists.

#include <cstdint>
#include <random>

#include "editor/edit_types.h"

namespace qbox::editor {

// Level of an envelope at a position: linear between the neighbouring points (64-bit product,
// truncated quotient), extrapolated along the last segment past the end; 0 before the first
// point, with fewer than two points, or between two points at one position.
int32_t levelAt(const FadeList& fades, int64_t position);

// Adds a point unless one sits at that position already; returns the index of the point there.
size_t addPoint(FadeList& fades, int64_t position, int32_t level);

// A positive 31-bit ID used by no marker of `list` and not equal to `alsoAvoid`.
int32_t newMarkerId(const MarkerList& list, std::mt19937& rng, int32_t alsoAvoid = 0);

// Copy and Trim: the markers of [S, E] (both ends included) shifted by −S; a marker whose
// partner lies outside loses its pairing and takes the default colour.
MarkerList markersOfRange(const MarkerList& source, int64_t S, int64_t E);
// Copy and Trim: (0, level at S), (E − S, level at E), and the points strictly between, shifted.
FadeList envelopeOfRange(const FadeList& source, int64_t S, int64_t E);

// Paste of L samples at P: document markers after P move by L; the clipboard's markers come in
// at +P under new IDs, pairs kept together and linked only to each other.
MarkerList markersAfterPaste(const MarkerList& document, const MarkerList& clip, int64_t P, int64_t L,
                             std::mt19937& rng);
// Paste: the envelope with the clipboard's points set in, its edges joined to the document's
// level at P, and the join points dropped where they would lie on a straight line.
FadeList envelopeAfterPaste(const FadeList& document, const FadeList& clip, int64_t P, int64_t L);

// Delete of [S, E]: markers inside go together with their partners; later ones move back.
MarkerList markersAfterDelete(const MarkerList& document, int64_t S, int64_t E);
// Delete of [S, E] from a document of rangeMax samples.
FadeList envelopeAfterDelete(const FadeList& document, int64_t S, int64_t E, int64_t rangeMax);
// Delete: the cut that contains S goes, later cuts move back.
CutList cutsAfterDelete(const CutList& cuts, int64_t S, int64_t E);

// The envelope a document load sets up for a document of N samples: two unity points at 0
// and N, which take the first and last level of a source list of two or more points, whose
// middle points come in between.
FadeList envelopeForLoad(const FadeList& source, int64_t N);

// Scale Up/Down: every level times the factor, the factor limited so no level leaves
// 0..32768. Returns false when nothing changes.
bool scaleEnvelope(FadeList& fades, double factor);

}  // namespace qbox::editor
