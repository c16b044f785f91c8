// A realistic sample station and a sample update for demonstrations and
// benchmarks.  The station is a tinting database tree: PRODUCTS with several
// products and their SUBPRODS, colorants, bases, cans, labels, formulas at
// root, product and sub-product level, customer formulas, the local tables
// and the data-set registry.  The update is a set of real packages (one file
// each, with target and replacement rule) and a name substitution table.
//
// Both are written through the DOS machine: the caller maps the drives, and
// the paths given here are DOS paths on them.  Contents are deterministic.
#pragma once

#include <string>
#include <vector>

struct station_spec {
    int formulas_root = 3000;    // FRM records in the data root
    int formulas_product = 1500; // in each product directory
    int formulas_sub = 800;      // in each sub-product directory
    int customer_formulas = 400; // CUS in the local directory
};

struct update_spec {
    // Every formula table of the update is this many times as large as the
    // station's; the benchmarks scale an update to a given size with it.
    double formula_scale = 1.0;
    station_spec base;
};

// What the generated update holds, one line per package, for the demo.
struct update_package {
    std::string file; // package file name (001.PAK ...)
    int type = 1;
    std::string target;     // target text of the trailer
    unsigned long size = 0; // size of the packed file
};

// Writes the station below data_root and local_dir ("C:\\VIDUZ", "C:\\LOCAL").
// 1 done, 0 with a reason in *error.
int station_generate(const station_spec& spec, const char* data_root, const char* local_dir, std::string* error);

// Writes the update's packages 001.PAK, 002.PAK, ... and the substitution
// table CLRSTITA.DBF into out_dir (a DOS directory that is made if missing),
// staging the tables in stage_dir, which is removed afterwards.  1 done, 0
// with a reason in *error.
int update_generate(const update_spec& spec, const char* out_dir, const char* stage_dir,
                    std::vector<update_package>* packages, std::string* error);
