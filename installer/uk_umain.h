// The installer's main sequence: from its start in the update's directory (or
// on diskette 1) to its exit code.  0 means the update was installed, 1 that
// it was not.
#pragma once

#include <cstddef>
#include <cstdint>

// State of the one run of this process.
struct UkRun {
    int local_update = 0;                // dataid.txt lies in the installer's own directory
    int registry_used = 0;               // the registry step ran and succeeded
    int32_t dataid = 0;                  // from line 1 of dataid.txt
    int data_drive = 3;                  // drive of the data root, 1 = A:; current while packages are applied
    char program_dir[128] = "";          // drive and directory of the installer's program file
    unsigned long refusals_at_start = 0; // dos::disk_refusals() when the run began to change the station
};
extern UkRun uk_run;

// Command line: argv[0] is the program's DOS full path ("A:\UNKALDER.EXE"),
// then [data root [anything]].  Returns the exit code.
int uk_main(int argc, char** argv);

// DATAID of a first line of dataid.txt: blanks trimmed, then the decimal
// digits among its first ten characters up to the first other character.
// No digits, or a number that a DATAID cannot hold, give 0.
int32_t parse_dataid(const char* line);

// Reads DATAID and description (trimmed, at most size - 1 characters) from
// the data-set file; a missing line leaves 0 or "".  Returns 0 when the file
// cannot be opened, else 1.
int read_dataset_file(const char* path, int32_t* dataid, char* description, size_t size);
