// Package application: every package of the work directory c:\_tempo_ puts
// its one file into the database tree, by the replacement rule of its
// package type, and is then deleted; the tree maintenance and the index
// rebuild follow the last package.
//
// A package's file is decoded into a temporary file in the target directory
// and takes the target's name only once its CRC-16 has been checked and it is
// on the disk, so a damaged package, a full disk or a crash leaves the
// existing file as it was.  The new file takes the target's name in one step
// over the old one; a run that dies before leaves its work file beside the
// old file, and the next run sweeps it away (uk_leftover.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pak/pak_format.h"
#include "installer/uk_window.h"

// Unpack buffers of one package.
constexpr unsigned kUnpackInput = 32767;
constexpr unsigned kUnpackOutput = 32767;

// State of the package being applied.
struct UkPak {
    int type = 0;                         // package type from the trailer
    char target_text[PAK_TARGET_MAX + 1]; // the trailer's target text
    char target_name[13];                 // 8.3 name of the target file
    // Packages of this run that the operator, asked, chose to go on without
    // (their file names): the closing notice names them.
    std::vector<std::string> passed_over;
    // Changes the disk refused while the work directory's packages were
    // deleted: no part of the station.
    unsigned long refusals_excused = 0;
};
extern UkPak uk_pak;

// 1 when every package was applied (or kept the existing file by its type's
// rule, or was passed over on the operator's word) and the maintenance and
// the index rebuild ran; 0 when the work directory cannot be entered, a
// package could not be applied, or a table's index files could not be
// rebuilt.
int apply_packages(WindowCallback callback);
// 1 go on with the next package, 0 stop: the update cannot be installed.
// Where a question offers to go on without the package (no target
// directory, a compression method not handled), only the answer continue
// goes on, and the package is added to uk_pak.passed_over.
int apply_package(WindowCallback callback, const char* path);
// Package type of c:\_tempo_\001.pak; -1 when it is missing, cannot be read
// or has no trailer.
int first_package_type();

// What the work directory says about the data root before any package is
// applied: without any package there is nothing to install and nothing is
// cleared; a first package of type 3 keeps the root; a first package that is
// there but whose type cannot be read stops the update before anything
// changes; any other first package, or packages without 001.pak, clear it.
enum : int { ROOT_UNREADABLE = -1, ROOT_KEEP = 0, ROOT_CLEAR = 1 };
int root_clearing();

// Searches the trailer in the last 99 bytes of the open package (a DOS
// handle) and stores its type and target text in uk_pak.  1 found, 0 not.
int read_package_trailer(int package);
// Reads the 29-byte member header from offset 0.  0 valid, -1 invalid.
int read_member_header(int package, pak_member_header* header);

// Where a target text puts its file: the directory part (as the text and
// the placeholders give it, drive included when named) and the 8.3 name,
// which may be empty or not a valid file name when the text names none.
// TARGET_REFUSED for a text with a part of nothing but dots ("..").
enum : int { TARGET_OK = 0, TARGET_TOO_LONG = 1, TARGET_REFUSED = 2 };
int target_location(const char* text, std::string* dir, std::string* name);
// The absolute directory ("D:\PATH", a drive's root "D:\") a target text
// puts its file into, a relative one taken below the root of the data
// root's drive; "" when the text is refused.
std::string target_directory(const char* text);
// The 8.3 name of the target file named by uk_pak.target_text, with its
// directory made and current (on the drive the text names, else the data
// root's drive, which is then current); null when the directory cannot be
// made or entered, or the text is refused.
const char* package_target();
// 1 when the directory exists (made as needed) and is current, else 0.  A
// drive letter makes that drive current first; a path without one is taken
// on the current drive.
int enter_target_dir(const char* dir);

// How a member's decoding ended.
enum : int {
    UNPACK_OK = 0,
    UNPACK_WRITE_FAILED = 1, // the target file took fewer bytes than given (disk full)
    UNPACK_TRUNCATED = 2,    // the package ended before the member's compressed size
    UNPACK_DAMAGED = 3,      // the decoder stopped making progress, or the method is not decoded
    UNPACK_NO_MEMORY = 4,
};
struct UnpackResult {
    uint32_t limit = 0xFFFFFFFFu; // given: more output than this is a damaged member
    int status = UNPACK_OK;
    uint32_t written = 0; // bytes written to the target
};
// Decodes the member at the package's position into the target (both DOS
// handles) and returns the CRC-16 of the bytes written.  result may be null;
// its limit is read, the rest is filled.
uint16_t unpack_member(int package, int target, uint32_t compressed_size, int method, UnpackResult* result = nullptr);

// Free bytes on the data root's drive; a drive with more than 32 bits of
// free bytes reports the largest 32-bit number.
uint32_t free_space();
