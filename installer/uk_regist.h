// The data-set registry of the station: which DATAID lives in which data root.
//
// C:\LOCAL\DATACTL.DBF holds one record per data set (DATAID C10, PATH C80,
// DISP_ID C48, DESCR C32) with the indexes DATACTL.NTX (DATAID+PATH),
// CTLID.NTX (DATAID) and CTLPATH.NTX (PATH).  Before an update is extracted
// the installer records its data set here, and the registry decides the data
// root the update goes to.  ARCHIVE, STORE and HISTORY in C:\LOCAL keep
// per-data-set records under the DATAID; when a data root changes its DATAID
// their records follow it.
//
// DATAIDs 1 to 100 are provisional: the first use of the registry on a
// station numbers every data root found on C: that way, and a distributed
// data set (DATAID above 100) takes such a record over without asking.
#pragma once

#include <cstdint>

#include "installer/uk_window.h"

class str_ar;

constexpr int32_t REG_PROVISIONAL_MAX = 100;

// Records the update's data set.  path is in and out (at least 81 bytes):
// it may come back as the directory registered for the DATAID or as a newly
// made one.  0 stop the installation (cancelled, or the registry cannot be
// used; an error box has told why); 1 new record or nothing to do (DATAID
// 0); 2 record taken over or redirected; 3 DATAID known, path replaced; 4
// DATAID and path known.
int registry_register(int32_t dataid, char* path, const char* description);

// DATACTL open (1) or not (0).  The table is made only when its file does not
// exist, and at most once per run; an existing table that does not open is
// never replaced.
int registry_open();
int registry_close(); // 1 closed, 0 error (or nothing was open)
// Makes C:\LOCAL and DATACTL and registers the data roots found on C:; 1, or
// 0 when the table cannot be made.
int registry_create();
// Registers every directory C:\name that holds PRODUCTS.DBF (except
// C:\DORAVARI and C:\GDATATMP) under the provisional DATAIDs 1, 2, ...
void registry_scan();

// Makes the first free C:\VIDUZnnn (001 to 999) and returns its name (own
// buffer, valid until the next call); null when none can be made (the search
// ends at the first failure that is not an existing name).
const char* new_data_root();

// Gives every ARCHIVE, STORE and HISTORY record of DATAID old the DATAID new
// and rebuilds their DATAID indexes.  A table that is missing is skipped; 0
// (and nothing changed) when one exists but does not open, else 1.
int renumber_dataid(int32_t old_id, int32_t new_id);

// The operator's choice when the data root holds another, distributed data
// set: 1 Ok (install into new_dir), 2 Replace (relabel the data root), 3
// Cancel.  Any other answer counts as Cancel.
int conflict_dialog(int32_t old_id, int32_t new_id, const char* path, const char* new_dir);

// Shows every registered data set, the one of this update marked.
void registry_list(int32_t dataid);
// The lines of that listing in natural order ("-> ID : ..." for the marked
// ones).  Returns the position (from 1) of the last marked line, 0 when none
// is marked, -1 when DATACTL cannot be opened (lines stay empty).
int registry_lines(int32_t dataid, str_ar& lines);

// A PATH read from DATACTL may become the data root: a trimmed absolute
// directory below the root of a drive that is neither C:\LOCAL nor the work
// directory.  1 or 0.
int registry_path_usable(const char* path);

// ---------------------------------------------------------------- hooks
using ConflictDialog = int (*)(int32_t old_id, int32_t new_id, const char* path, const char* new_dir);
// The dialog registry_register asks; null restores conflict_dialog.  Returns
// the previous one.
ConflictDialog registry_set_dialog(ConflictDialog dialog);
// Where the registry's error boxes go; null restores progress_window.
WindowCallback registry_set_window(WindowCallback window);
// Called before every change the registry makes to a table or an index
// file (a place where a run may be cut short); null for none.
using RegistryWriteHook = void (*)();
RegistryWriteHook registry_set_write_hook(RegistryWriteHook hook);
// Closes DATACTL when it is open and forgets what this run did with it, as a
// new run finds the registry (tests that run several runs in a process);
// all also puts the hooks back to none (the harness, between tests).
enum class RegistryReset { run, all };
void registry_reset(RegistryReset what = RegistryReset::run);

// Message numbers of the registry's error boxes.
enum : int {
    MSG_REG_UNUSABLE = 45, // DATACTL cannot be opened or written; " %s" with its path
    MSG_REG_BAD_PATH = 46, // the registered directory cannot be a data root; " %s" with it
    MSG_REG_NO_ROOT = 47,  // no new data root can be made on C:
    MSG_REG_RENUMBER = 48, // a table of the data set cannot be renumbered; " %s" with it
};
