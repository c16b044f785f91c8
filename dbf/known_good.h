// Indexes this process knows to be in step with their tables.
//
// Opening a table for writing checks every entry of each index against the
// records, which reads the whole table and walks the whole index.  Right
// after this process built an index, or closed a table whose indexes it kept
// in step with every write, that check can only find what the files held
// when they were closed.  Such a pair is remembered with the stamps of both
// files (identity, size and times); an open that finds both stamps as they
// were takes the index as checked.  A write to the table through any of its
// opens forgets what was remembered of it, and only an open that made every
// write since it began, with no failure, remembers anew at its close.
// A change by anything else shows in the stamps: the stamp is taken after the
// close, and a host with fine-grained file times gives any later change a
// later change time; on a host with coarse ones, a same-size rewrite within
// one tick of the clock after the close would not show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf::known_good {

struct Entry; // what is known of one table file

// The entry of the table at dos_path as it is on disk now (nullptr when the
// file has no host stamp: nothing is remembered of it), and the number of
// writes made to it so far.
Entry* entry(const std::string& dos_path, uint64_t& writes);
// A write to the table is about to be made.
void wrote(Entry* e);
// Both files stand as they did when the pair was remembered.
bool sound(Entry* e, const std::string& table_path, const std::string& index_path);
// At the close of an open that began when the table had writes_at_open
// writes, made own writes itself and ended without a failure: its indexes
// are in step.  Otherwise (clean false) everything known of the table goes.
void closed(Entry* e, bool clean, uint64_t writes_at_open, uint64_t own, const std::string& table_path,
            const std::vector<std::string>& index_paths);

} // namespace dbf::known_good
