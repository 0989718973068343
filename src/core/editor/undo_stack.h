#pragma once
// The editor's undo records and their bounded stack.

#include <deque>
#include <optional>

#include "editor/edit_types.h"

namespace qbox::editor {

enum UndoKind : int32_t { UndoMarkers = 4, UndoEnvelope = 5, UndoCuts = 6, UndoDocument = 7 };

// What a record restores: kind 4 the marker list, 5 the envelope points, 6 the cut list, 7 the
// whole document (its file, positions and all three lists). Modified is the flag's value when
// the record was made.
struct UndoRecord {
    int32_t kind = UndoMarkers;
    WaveRegion snapshot;
    bool Modified = false;
    // Kind 7: the document file as it was (inode, size, change time), so that Undo can tell a
    // file another program rewrote since.
    uint64_t fileId = 0, fileSize = 0;
    int64_t fileTimeNs = 0;
};

class UndoStack {
public:
    static constexpr size_t Capacity = 50;
    // A missing record is ignored; a full stack drops its oldest record first and returns it.
    std::optional<UndoRecord> push(std::optional<UndoRecord> record) {
        if (!record) return std::nullopt;
        std::optional<UndoRecord> dropped;
        while (records_.size() >= Capacity) {
            dropped = std::move(records_.front());
            records_.pop_front();
        }
        records_.push_back(std::move(*record));
        return dropped;
    }
    bool empty() const { return records_.empty(); }
    size_t size() const { return records_.size(); }
    const UndoRecord& newest() const { return records_.back(); }
    const std::deque<UndoRecord>& records() const { return records_; }
    UndoRecord pop() {
        UndoRecord r = std::move(records_.back());
        records_.pop_back();
        return r;
    }
    void clear() { records_.clear(); }

    // Whole-document records that read `file`.
    bool reads(const std::string& file) const {
        for (const UndoRecord& r : records_)
            if (r.kind == UndoDocument && r.snapshot.FileName == file) return true;
        return false;
    }
    // Whole-document records that read `from` read `to` instead.
    void repoint(const std::string& from, const std::string& to) {
        for (UndoRecord& r : records_)
            if (r.kind == UndoDocument && r.snapshot.FileName == from) r.snapshot.FileName = to;
    }
    // Drops every record up to and including the newest one that reads `file`.
    void dropThrough(const std::string& file) {
        for (size_t i = records_.size(); i-- > 0;)
            if (records_[i].kind == UndoDocument && records_[i].snapshot.FileName == file) {
                records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return;
            }
    }

private:
    std::deque<UndoRecord> records_;
};

}  // namespace qbox::editor
