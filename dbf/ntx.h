// A Clipper index file (.NTX): a B-tree of fixed-width keys in 1024-byte
// pages, each key carrying the record number it indexes.  Equal keys are
// kept in record-number order, so a walk in key order is deterministic and
// an entry is named exactly by (key, record number).
//
// An open index keeps the pages it used last in memory, a fixed number
// whatever the size of the file; a changed page is written when it leaves
// memory, the rest and the header by flush() and close().  The
// cursor is a path from the root to one entry; every change to the tree
// leaves it where the caller can find it again with locate().
//
// Results: 0 or an engine error number (dbf/errors.h): E_OPEN, E_READ,
// E_WRITE, E_CREATE, E_INDEX (damaged file), E_KEY_LENGTH (a key of the
// wrong size), E_READ_ONLY.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dbf {

class KeySorter;

class Ntx {
public:
    static constexpr int PAGE_SIZE = 1024;
    static constexpr int MAX_KEY_SIZE = 256;
    static constexpr int EXPR_SIZE = 256; // header bytes for the expression, with its terminating zero

    // Opens an existing index file by DOS path; the header and the root page
    // are checked (signature, sizes, flag bytes, page offsets inside the
    // file).  Opened for writing, the whole tree and its free list are
    // checked first, so that nothing is written through damage (E_INDEX).
    // With records, an entry that names a record past that count is damage
    // where it is met, as one that names record 0 always is.
    // known_sound: the caller knows the file as this process left it after
    // such a check or a build (known_good.h), and the walk is left out.
    static std::unique_ptr<Ntx> open(const std::string& dos_path, int& err, bool read_only = false,
                                     uint32_t records = 0xFFFFFFFFu, bool known_sound = false);
    // The table has this many records now (see open).
    void set_records(uint32_t records);

    // Bulk build (sort, then pages bottom-up), replacing any file of that
    // name.  Keys need not be sorted; equal keys are ordered by record
    // number; with unique only the first record of each key is kept.  Every
    // key must be key_size bytes (E_KEY_LENGTH otherwise).
    static std::unique_ptr<Ntx> build(const std::string& dos_path, const std::string& expr_text, int key_size,
                                      int decimals, bool unique, std::vector<std::pair<std::string, uint32_t>>&& keys,
                                      int& err);
    // The same from a flat buffer of count keys of key_size bytes each, the
    // i-th key indexing recnos[i] (or record i + 1 when recnos is empty): the
    // cheap form for a table's bulk build.
    static std::unique_ptr<Ntx> build_flat(const std::string& dos_path, const std::string& expr_text, int key_size,
                                           int decimals, bool unique, std::string&& flat_keys,
                                           std::vector<uint32_t>&& recnos, int& err);
    // The same from the keys a sorter holds (of its key size): the form for
    // keys that need not fit in memory together.  With descending the
    // sorter holds complemented keys (Ntx::complement_keys), so that they
    // come out from the greatest; they are turned back as the pages are
    // written and the index is marked descending.
    static std::unique_ptr<Ntx> build_sorted(const std::string& dos_path, const std::string& expr_text, int decimals,
                                             bool unique, KeySorter& keys, int& err, bool descending = false);

    ~Ntx(); // writes changed pages (errors are lost: call close() to see them)
    Ntx(const Ntx&) = delete;
    Ntx& operator=(const Ntx&) = delete;

    const std::string& path() const;
    const std::string& expression() const;
    int key_size() const;
    int decimals() const;
    bool unique() const;
    // Keys from the greatest to the smallest (equal keys still in record
    // order): walks, seeks and changes all follow that order.
    bool descending() const;
    int max_keys() const; // keys per page (m)

    // A descending bulk build: the keys are handed to an ascending build
    // complemented (every byte b as 255 - b, complement_keys), which orders
    // them from the greatest with equal keys in record order; then
    // finish_descending() turns every key of the new tree back and marks the
    // index descending.  Only for an index just built, before any change.
    static void complement_keys(char* keys, size_t bytes);
    int finish_descending();

    // Adds (key, recno).  In a unique index a key that is already there is
    // not added again (the first record keeps it) and the result is 0.
    // insert and remove leave the cursor at eof: locate() puts it back.
    int insert(const std::string& key, uint32_t recno);
    // Removes the entry of record recno.  It is looked for under key; when
    // the key misses (the index was written with a key computed otherwise,
    // or is damaged), the whole index is searched for the record, and its
    // entry under whatever key is removed.  E_INDEX when the record has no
    // entry at all in an index that holds every record; in a unique index
    // a record without an entry was a duplicate, and the result is 0.
    int remove(const std::string& key, uint32_t recno);

    // Puts the cursor on the first entry whose key is >= key, comparing on
    // the length of key when it is shorter than the key size.  found tells
    // whether that entry's key starts with key (a key longer than the key
    // size matches only when the excess is blanks).  Returns the entry's
    // record number, 0 when every key is smaller (end of file).
    uint32_t seek(const std::string& key, bool& found);
    uint32_t first(); // 0 when the index is empty
    uint32_t last();
    uint32_t next(); // 0 when walking off the end (eof)
    uint32_t prev(); // 0 when walking off the start (bof; the cursor stays on the first entry)
    // Puts the cursor on the entry (key, recno); false (cursor at eof) when absent.
    bool locate(const std::string& key, uint32_t recno);

    bool eof() const;
    bool bof() const;
    uint32_t recno() const;          // 0 at eof
    std::string current_key() const; // "" at eof

    // Number of entries: every page of the tree read once, none kept; the
    // cursor ends at eof.  A damaged tree (a page unreadable, or reached more
    // often than the file has pages) leaves its error in last_error().
    uint64_t count();

    int flush();
    int close();

    // 0 when the tree is sound: every page inside the file and reached once,
    // key counts within m, all leaves at one depth, entries in (key, recno)
    // order.  why names the first fault.
    int check(std::string& why) const;

    // Last error met by a cursor operation (which report through 0 results).
    int last_error() const;

    struct Impl;

private:
    explicit Ntx(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> p_;
};

// Keys per page that the file layout allows for an item of key_size + 8
// bytes, rounded down to an even number as Clipper-compatible writers do.
int ntx_max_keys(int key_size);

} // namespace dbf
