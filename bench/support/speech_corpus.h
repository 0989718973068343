#pragma once
// The speech recordings the codec benchmarks run on: Debian's codec2-examples and alsa-utils
// recordings, found in their installed folders (or in the files and folders given on the
// command line), read with libsndfile, mixed to mono and resampled with libsoxr.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/speech_metrics.h"

namespace qbox::bench {

struct SpeechFile {
    std::string name;
    std::vector<double> samples;  // mono, -1..1
    double rate = 0;
};

// Reserved for an independent check: never part of what the benchmarks tune on.
inline bool reserved(const std::filesystem::path& p) {
    const auto name = p.filename().string();
    return name == "speech_orig_16k.wav" || name == "all.wav";
}

inline bool readSpeech(const std::filesystem::path& path, SpeechFile& out) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<double> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_double(f, interleaved.data(), info.frames);
    sf_close(f);
    out.name = path.filename().string();
    out.rate = info.samplerate;
    out.samples.assign(static_cast<size_t>(got), 0.0);
    for (size_t i = 0; i < out.samples.size(); ++i)
        for (int c = 0; c < info.channels; ++c)
            out.samples[i] += interleaved[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)] / info.channels;
    return !out.samples.empty();
}

// Spread in dB of the 20 ms frame levels. Speech comes and goes (10 dB and more); the modem
// recordings among the codec examples hold a steady level (about 1 dB) and are no speech.
inline double levelSpreadDb(const SpeechFile& s) {
    const auto frame = static_cast<size_t>(s.rate / 50);
    std::vector<double> db;
    for (size_t i = 0; i + frame <= s.samples.size(); i += frame) {
        double e = 0;
        for (size_t k = 0; k < frame; ++k) e += s.samples[i + k] * s.samples[i + k];
        db.push_back(10 * std::log10(e / static_cast<double>(frame) + 1e-10));
    }
    double mean = 0, var = 0;
    for (double d : db) mean += d / static_cast<double>(db.size());
    for (double d : db) var += (d - mean) * (d - mean) / static_cast<double>(db.size());
    return std::sqrt(var);
}

// Loads the given files and folders, or the installed recordings when none are given. Prints
// where it looked when nothing was found.
inline std::vector<SpeechFile> loadCorpus(int argc, char** argv) {
    std::vector<std::filesystem::path> places;
    for (int i = 1; i < argc; ++i) places.emplace_back(argv[i]);
    if (places.empty()) places = {"/usr/share/codec2/wav", "/usr/share/sounds/alsa"};
    std::set<std::filesystem::path> files;
    for (const auto& p : places) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(p, ec))
                if (e.path().extension() == ".wav") files.insert(e.path());
        } else if (std::filesystem::exists(p, ec)) {
            files.insert(p);
        }
    }
    std::vector<SpeechFile> corpus;
    for (const auto& f : files) {
        if (reserved(f) || f.filename() == "Noise.wav") continue;  // Noise.wav is not speech
        SpeechFile s;
        if (!readSpeech(f, s) || static_cast<double>(s.samples.size()) / s.rate < 1.0) continue;
        if (levelSpreadDb(s) < 4.0) {
            std::printf("(skipping %s: steady level, not speech)\n", s.name.c_str());
            continue;
        }
        corpus.push_back(std::move(s));
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "No speech recordings found. Looked in:\n");
        for (const auto& p : places) std::fprintf(stderr, "  %s\n", p.c_str());
        std::fprintf(stderr,
                     "Install them with: sudo apt-get install codec2-examples alsa-utils\n"
                     "or name WAV files or folders on the command line.\n");
    }
    return corpus;
}

// The recording at the given rate as 16-bit samples, as a WAV file of that rate would hold it.
inline std::vector<int16_t> toPcm16(const SpeechFile& s, double rate) {
    const auto r = resample(s.samples, s.rate, rate);
    std::vector<int16_t> out(r.size());
    for (size_t i = 0; i < r.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(r[i] * 32768.0), -32768.0, 32767.0));
    return out;
}

}  // namespace qbox::bench
