#pragma once
// Objective speech-quality measures for the codec benchmarks, header-only:
//  - STOI, the short-time objective intelligibility of Taal et al. (2011): both signals at
//    10 kHz, silent frames dropped, 15 one-third octave bands from 150 Hz, 384 ms segments,
//    clipping at -15 dB SDR; 1.0 means identical envelopes.
//  - LSD, the log-spectral distance in dB over the active frames (lower is better).

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

namespace qbox::bench {

inline std::vector<double> resample(std::span<const double> in, double fromRate, double toRate) {
    if (fromRate == toRate) return {in.begin(), in.end()};
    std::vector<double> out(static_cast<size_t>(std::ceil(in.size() * toRate / fromRate)) + 16);
    size_t produced = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    if (soxr_oneshot(fromRate, toRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &produced, &io,
                     &q, nullptr))
        throw std::runtime_error("resampling failed");
    out.resize(produced);
    return out;
}

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Hann window of the given length without its zero end points.
inline std::vector<double> hann(size_t n) {
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 1) / (n + 1));
    return w;
}

// Power spectra (bins 0..fftSize/2) of windowed frames.
inline std::vector<std::vector<double>> powerFrames(std::span<const double> x, size_t frame, size_t hop,
                                                    size_t fftSize) {
    const auto w = hann(frame);
    std::vector<std::vector<double>> out;
    for (size_t start = 0; start + frame <= x.size(); start += hop) {
        std::vector<std::complex<double>> buf(fftSize);
        for (size_t i = 0; i < frame; ++i) buf[i] = x[start + i] * w[i];
        fft(buf);
        std::vector<double> p(fftSize / 2 + 1);
        for (size_t k = 0; k < p.size(); ++k) p[k] = std::norm(buf[k]);
        out.push_back(std::move(p));
    }
    return out;
}

// Drops the frames of the clean signal more than `range` dB below its loudest frame, from
// both signals, and rebuilds them by overlap-add (the STOI front end).
inline void dropSilentFrames(std::vector<double>& x, std::vector<double>& y, double range, size_t frame,
                             size_t hop) {
    const auto w = hann(frame);
    std::vector<double> energy;
    for (size_t s = 0; s + frame <= x.size(); s += hop) {
        double e = 0;
        for (size_t i = 0; i < frame; ++i) e += (x[s + i] * w[i]) * (x[s + i] * w[i]);
        energy.push_back(20 * std::log10(std::sqrt(e) + 1e-300));
    }
    if (energy.empty()) return;
    const double top = *std::max_element(energy.begin(), energy.end());
    std::vector<double> nx, ny;
    size_t kept = 0;
    for (size_t f = 0; f < energy.size(); ++f) {
        if (energy[f] <= top - range) continue;
        const size_t s = f * hop, out = kept * hop;
        nx.resize(out + frame, 0.0);
        ny.resize(out + frame, 0.0);
        for (size_t i = 0; i < frame; ++i) {
            nx[out + i] += x[s + i] * w[i];
            ny[out + i] += y[s + i] * w[i];
        }
        ++kept;
    }
    x = std::move(nx);
    y = std::move(ny);
}

// STOI of the processed signal y against the clean signal x, both at the given rate and aligned.
inline double stoi(std::span<const double> clean, std::span<const double> processed, double rate) {
    constexpr double fs = 10000;
    constexpr size_t frame = 256, fftSize = 512, bands = 15, segment = 30;
    constexpr double beta = -15, range = 40, lowest = 150;
    const size_t n = std::min(clean.size(), processed.size());
    auto x = resample(clean.first(n), rate, fs);
    auto y = resample(processed.first(n), rate, fs);
    y.resize(x.size(), 0.0);
    dropSilentFrames(x, y, range, frame, frame / 2);
    const auto px = powerFrames(x, frame, frame / 2, fftSize), py = powerFrames(y, frame, frame / 2, fftSize);
    const size_t frames = px.size();
    if (frames < segment) throw std::runtime_error("signal too short for STOI");

    // one-third octave bands: bin ranges [lo, hi)
    std::vector<std::pair<size_t, size_t>> edges;
    auto nearestBin = [&](double f) {
        return static_cast<size_t>(std::lround(f / (fs / fftSize)));
    };
    for (size_t k = 0; k < bands; ++k) {
        const double fl = lowest * std::pow(2.0, (2.0 * k - 1) / 6), fh = lowest * std::pow(2.0, (2.0 * k + 1) / 6);
        edges.emplace_back(nearestBin(fl), std::min(nearestBin(fh), fftSize / 2 + 1));
    }
    auto bandEnvelope = [&](const std::vector<std::vector<double>>& p) {
        std::vector<std::vector<double>> e(bands, std::vector<double>(frames));
        for (size_t j = 0; j < bands; ++j)
            for (size_t m = 0; m < frames; ++m) {
                double s = 0;
                for (size_t b = edges[j].first; b < edges[j].second; ++b) s += p[m][b];
                e[j][m] = std::sqrt(s);
            }
        return e;
    };
    const auto ex = bandEnvelope(px), ey = bandEnvelope(py);
    const double clip = 1 + std::pow(10.0, -beta / 20);
    double total = 0;
    size_t count = 0;
    for (size_t m = segment; m <= frames; ++m) {
        for (size_t j = 0; j < bands; ++j) {
            const double* xs = &ex[j][m - segment];
            const double* ys = &ey[j][m - segment];
            double nx = 0, ny = 0;
            for (size_t i = 0; i < segment; ++i) {
                nx += xs[i] * xs[i];
                ny += ys[i] * ys[i];
            }
            const double alpha = std::sqrt(nx / (ny + 1e-300));
            double yc[segment], mx = 0, my = 0;
            for (size_t i = 0; i < segment; ++i) {
                yc[i] = std::min(ys[i] * alpha, xs[i] * clip);
                mx += xs[i];
                my += yc[i];
            }
            mx /= segment;
            my /= segment;
            double sxy = 0, sxx = 0, syy = 0;
            for (size_t i = 0; i < segment; ++i) {
                sxy += (xs[i] - mx) * (yc[i] - my);
                sxx += (xs[i] - mx) * (xs[i] - mx);
                syy += (yc[i] - my) * (yc[i] - my);
            }
            total += sxy / (std::sqrt(sxx * syy) + 1e-300);
            ++count;
        }
    }
    return total / static_cast<double>(count);
}

// Log-spectral distance in dB over the frames of the clean signal within 40 dB of its loudest one.
inline double lsd(std::span<const double> clean, std::span<const double> processed) {
    const size_t n = std::min(clean.size(), processed.size());
    const auto px = powerFrames(clean.first(n), 256, 128, 256), py = powerFrames(processed.first(n), 256, 128, 256);
    std::vector<double> energy;
    for (const auto& p : px) {
        double e = 0;
        for (double v : p) e += v;
        energy.push_back(10 * std::log10(e + 1e-300));
    }
    if (energy.empty()) throw std::runtime_error("signal too short for LSD");
    const double top = *std::max_element(energy.begin(), energy.end());
    const double floor = 1e-10 * 256;  // about -100 dB of full scale per bin
    double total = 0;
    size_t count = 0;
    for (size_t f = 0; f < px.size(); ++f) {
        if (energy[f] < top - 40) continue;
        double s = 0;
        for (size_t k = 0; k < px[f].size(); ++k) {
            const double d = 10 * std::log10(px[f][k] + floor) - 10 * std::log10(py[f][k] + floor);
            s += d * d;
        }
        total += std::sqrt(s / static_cast<double>(px[f].size()));
        ++count;
    }
    return total / static_cast<double>(count);
}

}  // namespace qbox::bench
