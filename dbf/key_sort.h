// The keys of a bulk build in (key, record number) order, in a fixed amount
// of memory.  Keys are gathered into a buffer as long as it fits in the
// budget; a full buffer is sorted (in slices, one per worker thread) and
// each slice is written to the run file beside the index as a sorted run.
// At the end the last buffer stays in memory, and its slices and the runs
// on disk are merged as the keys are taken.  A build whose keys fit in one
// buffer never touches the disk.
#pragma once

#include "dbf/io.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dbf {

class Workers;

class KeySorter {
public:
    // Memory held for keys when none is given: the buffer, its sorting and
    // the merge's read buffers together stay about within it.
    static constexpr size_t kDefaultBudget = size_t(16) << 20;

    // key_size bytes a key (1..256).  run_path: the DOS path of the run
    // file, made only when the keys pass the budget and removed again by
    // the sorter.  budget 0 means no limit (one buffer, in memory).
    // workers: threads that may share the sorting (none: the caller's alone).
    // expected: keys to come when known (a table's records), so that a
    // small build takes memory for its keys only, not for the budget.
    KeySorter(int key_size, std::string run_path, size_t budget = kDefaultBudget, Workers* workers = nullptr,
              uint64_t expected = 0);
    ~KeySorter();
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    int key_size() const { return int(ks_); }

    // Room for keys written in place: at least one and at most want keys
    // (key i at the result + i * key_size), valid until the next call.
    // Then added() takes n of them, for records first, first + 1, ... or for
    // the record numbers listed.  nullptr when a full buffer could not be
    // written out (error()).
    char* space(size_t want, size_t& granted);
    int added(size_t n, uint32_t first_recno);
    int added(size_t n, const uint32_t* recnos);
    int add(const char* key, uint32_t recno);

    // Ends the input.  Then rewind() and next() walk the keys in order as
    // often as wanted.  0 or an engine error (E_CREATE, E_WRITE, E_READ).
    int finish();
    uint64_t size() const { return total_; }
    int rewind();
    // The next key in order and its record; nullptr at the end.  The key
    // stays valid until the next call.  error() tells an end from a failed
    // read of the run file.
    const char* next(uint32_t& recno);
    int error() const { return err_; }
    // Runs written to the run file (0: the keys stayed in memory).
    size_t runs_on_disk() const { return disk_runs_; }

private:
    struct Ent {
        uint64_t pre; // 8 key bytes from the current depth, big-endian
        uint32_t idx; // key index in the buffer
        uint32_t rec;
    };
    // A sorted run: in memory (an image in the buffer) or in the run file.
    // Entries are key_size bytes of key and 4 of record number.
    struct Run {
        const char* mem = nullptr;   // image in memory, or nullptr: on disk
        uint64_t off = 0, count = 0; // on disk: first entry and entries
        uint64_t read = 0;           // entries taken into buf so far
        std::vector<char> buf;
        const char* cur = nullptr;  // head
        const char* end = nullptr;  // end of what is held
        uint64_t pre = 0, pre2 = 0; // the head's bytes 0-7 and 8-15, big-endian
    };

    void sort_buffer();
    bool ent_less(const Ent& a, const Ent& b) const;
    void sort_range(Ent* first, Ent* last, Ent* tmp, size_t at) const;
    void radix_pre(Ent* first, Ent* last, Ent* tmp, int shift) const;
    uint64_t prefix(uint32_t idx, size_t at) const;
    int spill();
    int fill(Run& r);
    bool advance(Run& r);
    uint64_t head_prefix(const char* p, size_t at) const;
    bool beats(int a, int b) const;
    void replay(int leaf);

    const size_t ks_, es_, unit_; // key, run entry, and buffer bytes per key
    const std::string run_path_;
    const size_t budget_;
    Workers* workers_;
    size_t cap_ = 0; // keys the buffer holds
    std::unique_ptr<char[]> keys_;
    std::vector<uint32_t> recs_;
    std::unique_ptr<Ent[]> ents_;
    std::unique_ptr<char[]> scratch_; // unit_ a key: sort scratch, then the sorted images
    size_t n_ = 0;                    // keys in the buffer
    bool ascending_ = true;           // record numbers came in ascending order
    uint32_t last_rec_ = 0;
    uint64_t total_ = 0;
    bool finished_ = false;
    int err_ = 0;

    File file_;
    bool made_file_ = false;
    uint64_t file_entries_ = 0;
    size_t disk_runs_ = 0;
    std::vector<Run> runs_;
    std::vector<int> tree_; // loser tree over the runs: tree_[0] the winner
    bool started_ = false;
};

} // namespace dbf
