// Package files for distributors: build a package from a file's bytes, and
// read one back with every check a sound package must pass.  The in-memory
// functions are what tests and generators use; the *_file functions add host
// files, writing through a temporary file that is renamed only on success so
// no partial output is ever left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "pak/pak_format.h"
#include "pak/pak_encode.h"

struct pak_package_spec {
    std::string name;  // member name, 8.3 (at most 12 characters)
    uint16_t date = 0; // DOS packed date and time of the file
    uint16_t time = 0;
    int type = 1;       // 0..999
    std::string target; // 1..PAK_TARGET_WRITABLE characters, no zero byte
};

struct pak_package_info {
    uint64_t file_size = 0;
    pak_member_header header;
    bool header_valid = false;
    bool has_end_marker = false;
    bool has_trailer = false;
    pak_trailer trailer;
    uint64_t decoded_size = 0; // filled by the decoding checks
    uint16_t decoded_crc = 0;
};

// Receives decoded bytes in order; false stops the decoding as a write failure.
using pak_sink = std::function<bool(const uint8_t*, size_t)>;

// Member name for a host file name: its last path component, upper-cased and
// cut to DOS 8.3 (base 8, extension 3).  Empty when nothing usable is left.
std::string pak_member_name(const std::string& host_name);

// DOS packed date and time of a host time stamp, in local time; times outside
// 1980..2107 are clamped to the nearest representable one.
void pak_dos_datetime(std::time_t t, uint16_t* date, uint16_t* time);
std::time_t pak_host_time(uint16_t date, uint16_t time);

// Builds a whole package: header, method-10 data, end marker, trailer.
// 1 done, 0 with a reason in *error.
int pak_build_package(const uint8_t* data, size_t size, const pak_package_spec& spec, std::vector<uint8_t>* out,
                      std::string* error, pak_encode_stats* stats = nullptr);

// Structure checks only: header, method, member data inside the file, end
// marker, trailer.  1 sound, 0 with the first problem in *error; *info is
// filled as far as the bytes allow either way.
int pak_inspect_package(const uint8_t* file, size_t len, pak_package_info* info, std::string* error);

// Structure checks, then decodes the member through fixed buffers into `sink`
// (which may be empty) and checks size and CRC-16.  1 sound, 0 with *error.
int pak_check_package(const uint8_t* file, size_t len, pak_package_info* info, const pak_sink& sink,
                      std::string* error);

// Host-file forms used by the kpak tool.
int pak_create_file(const std::string& source, const std::string& output, int type, const std::string* target,
                    std::string* error, pak_encode_stats* stats = nullptr);
int pak_read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// pak_inspect_package and pak_check_package on a package file, read piece by
// piece: memory stays bounded whatever the file's size.
int pak_inspect_file(const std::string& path, pak_package_info* info, std::string* error);
int pak_check_file(const std::string& path, pak_package_info* info, const pak_sink& sink, std::string* error);
int pak_extract_file(const std::string& package, const std::string& output, pak_package_info* info, std::string* error);
