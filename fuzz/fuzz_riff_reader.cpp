// Fuzzes the RIFF chunk reader: any bytes give an error or a format whose data lies inside the
// file, within the sanity limits.

#include <cstdint>

#include "wave/riff_reader.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qbox::MemoryRiffSource source({data, size});
    const qbox::RiffResult r = qbox::readRiffInfo(source);
    check(!qbox::describeRiffError(r.error).empty());
    if (!r.ok()) return 0;
    const qbox::RiffInfo& w = r.info;
    check(w.fileSize == size);
    check(w.dataOffset <= size && w.dataSize <= size - w.dataOffset);
    check(w.channels >= 1 && w.channels <= qbox::RiffMaxChannels);
    check(w.sampleRate >= 1 && w.sampleRate <= qbox::RiffMaxSampleRate);
    check(w.blockAlign >= 1 && w.bitsPerSample <= qbox::RiffMaxBitsPerSample);
    check(!w.unfinished || (w.declaredDataSize == 0 && w.dataSize % w.blockAlign == 0));
    check(w.dataSizeCut == (w.declaredDataSize > size - w.dataOffset));
    check(!qbox::formatTagName(w.formatTag).empty());
    return 0;
}
