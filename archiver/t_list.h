// The reading loop shared by compare, list and extract, and the helpers
// the operations use to step over what they do not take.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/t_tar.h"

// Reads the archive from its start and runs op on every entry the name list
// (and options N and X) let through; op gets the decoded header and its
// block, which it marks used itself.  Entries not wanted are stepped over.
void tar_read_and(const std::function<void(const TarEntry&, unsigned char*)>& op);
// Bytes of data blocks that follow a header of this type.
long long tar_data_size(const TarEntry& e);
// Steps over `size` bytes of an entry's data (done = bytes of the file before
// them, for an entry continued from an earlier volume).
void tar_skip_data(const std::string& name, long long size, long long done = 0);
void tar_skip_extended(const TarEntry& e);
// The map of a sparse entry (offset, length of each stored piece, in the
// order of its data), its map blocks read from the archive.
std::vector<std::pair<long long, long long>> tar_sparse_map(const TarEntry& e);
// Reads `size` bytes of an entry's data (done as above) a piece at a time,
// each piece the part of one record that holds data, and hands each piece to
// `piece` before its blocks are marked used.
void tar_data_pieces(const TarEntry& e, long long size, long long done,
                     const std::function<void(const unsigned char* data, size_t n)>& piece);

// The DOS name under which an entry is extracted (or compared): kept inside
// the current directory and converted for DOS.  false, with the reason
// reported and an error counted, when the entry has no such name.
bool tar_target_name(const std::string& name, std::string& out);
