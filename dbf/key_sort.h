// The keys of a bulk build in (key, record number) order, in a fixed amount
// of memory.  Keys are gathered into a run as long as the run fits in the
// budget; a full run is sorted and written to a run file beside the index,
// and at the end the runs are merged as they are read.  A build whose keys
// fit in one run never touches the disk.
#pragma once

#include "dbf/io.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dbf {

class KeySorter {
public:
    // Memory held for keys when none is given: runs, their sorting and the
    // merge's read buffers together stay about within it.
    static constexpr size_t kDefaultBudget = size_t(16) << 20;

    // key_size bytes a key (1..256).  run_path: the DOS path of the run
    // file, made only when the keys pass the budget and removed again by
    // the sorter.  budget 0 means no limit (one run in memory).
    KeySorter(int key_size, std::string run_path, size_t budget = kDefaultBudget);
    ~KeySorter();
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    int key_size() const { return ks_; }

    // Room for keys written in place: at least one and at most want keys
    // (key i at the result + i * key_size), valid until the next call.
    // Then added(n, first) takes n of them for records first, first + 1, ...
    char* space(size_t want, size_t& granted);
    int added(size_t n, uint32_t first_recno);
    int added(size_t n, const uint32_t* recnos); // key i indexes recnos[i]
    // One key for any record number.
    int add(const char* key, uint32_t recno);

    // Ends the input.  Then rewind() and next() walk the keys in order as
    // often as wanted.  0 or an engine error (E_CREATE, E_WRITE, E_READ).
    int finish();
    uint64_t size() const { return total_; }
    int rewind();
    // The next key in order and its record, nullptr at the end; error()
    // tells an end from a failed read.
    const char* next(uint32_t& recno);
    int error() const { return err_; }
    // Runs written to the run file (0: the keys stayed in memory).
    size_t runs() const { return runs_.size(); }

private:
    struct Ent {
        uint64_t pre; // 8 key bytes from the current depth, big-endian
        uint32_t idx; // key index in the run
        uint32_t rec;
    };
    struct Run {
        uint64_t off = 0, count = 0; // in the run file, in entries
        uint64_t read = 0;           // entries taken into the buffer
        std::vector<char> buf;
        size_t pos = 0, len = 0; // entries in buf: pos is the head
    };

    int spill();
    void sort_run();
    void sort_range(Ent* first, Ent* last, size_t at);
    uint64_t prefix(uint32_t idx, size_t at) const;
    int fill(Run& r);
    bool less(size_t a, size_t b) const; // heap order of the runs' heads
    void sift(size_t i);
    const char* head(size_t run, uint32_t& recno) const;

    const size_t ks_;
    const std::string run_path_;
    const size_t budget_;
    size_t cap_ = 0; // keys a run holds
    std::unique_ptr<char[]> keys_;
    std::vector<uint32_t> recs_;
    size_t n_ = 0; // keys in the current run
    bool ascending_ = true;
    uint32_t last_rec_ = 0;
    std::vector<Ent> ents_, tmp_;
    uint64_t total_ = 0;
    bool finished_ = false;
    int err_ = 0;

    File file_;
    bool made_file_ = false;
    uint64_t file_entries_ = 0;
    std::vector<Run> runs_;
    std::vector<uint32_t> heap_; // runs by their heads
    size_t walk_ = 0;            // in memory: the next entry
};

} // namespace dbf
