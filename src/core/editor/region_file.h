#pragma once
// The region file: an INI text that describes a wave's file, play range, envelope points, cut
// entries and markers. The editor keeps one beside its clipboard ("clipcut.tmp").
//
//   [General]  Validate=DOZovedo Region-File, Version=1.00
//   [Sample]   FileName, StartPos, EndPos, Position, NumFades, Fades1.. (five points a line,
//              "(pos,level);" each), NumCuts, Cuts1.. (four a line, "(start,length,third);"),
//              NumMarkers
//   [Marker_0] .. one section per marker: Name, Comment, ID, NextID, Offset, Color, Flags,
//              Fixed, Visible

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "editor/edit_types.h"

namespace qbox::editor {

inline constexpr const char* RegionValidate = "DOZovedo Region-File";
inline constexpr const char* RegionVersion = "1.00";
inline constexpr size_t RegionFadesPerLine = 5;
inline constexpr size_t RegionCutsPerLine = 4;
// A region file larger than this is not read (ours are a few kilobytes).
inline constexpr uint64_t RegionFileMaxBytes = 64ull << 20;

// The text SaveRegionFile writes. Line breaks inside a marker's name or comment would end the
// value early and turn the rest into keys of their own, so they are written as blanks.
std::string RegionFileText(const WaveRegion& wave);

// Writes the region file of `wave` through a fresh temporary file in the same folder that is
// flushed to the disk and renamed over `fileName`, so the old file stays whole when the write
// fails. False (with the system's reason in `why`) on failure.
bool SaveRegionFile(const WaveRegion& wave, const std::filesystem::path& fileName, std::string* why = nullptr);

// Fills `wave` from region-file text. The wave is emptied first (file name, positions and the
// lists it has; whether it has a cut list and a marker list stays as it was). False, with the
// wave left empty, when Validate or Version do not match exactly or a number is malformed.
// `framesOf` gives the length of the named file, the default end position when the text has
// none (0 without it).
bool ParseRegionFile(WaveRegion& wave, std::string_view text,
                     const std::function<int64_t(const std::string& fileName)>& framesOf = {});

// Reads a region file into `wave`. A file that does not exist leaves the wave as it was and
// gives false; an unreadable or malformed one leaves it empty and gives false.
bool LoadRegionFile(WaveRegion& wave, const std::filesystem::path& fileName);

}  // namespace qbox::editor
