// Scratch folders without the test framework, for the tests' harness, the
// benchmarks and the fuzz targets alike: a fresh host folder whose name says
// who made it, and one that goes again with its owner.
#pragma once

#include <filesystem>
#include <string>

namespace station {

// Makes a fresh folder "station-<stem>XXXXXX" (the X a unique suffix) in the
// host's temporary folder or under the one given; throws when it cannot.
std::filesystem::path make_scratch_folder(const std::string& stem, const std::filesystem::path& under = {});

// The host's folder in memory (/dev/shm) where there is one, else its
// temporary folder: for scratch data of a program that flushes the disk
// on every run.
std::filesystem::path memory_temp_folder();

// A scratch folder that is removed with everything in it when its owner
// goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& stem, const std::filesystem::path& under = {})
        : path_(make_scratch_folder(stem, under))
    {
    }
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace station
