// What a killed run leaves behind.  Every file the installer writes whole is
// written under a work name of its own beside its target and put in place in
// one step; a run that dies in between leaves the work file.  The next run
// removes them before it changes anything: the file they stand beside is
// still the old one, complete, and the packages or the index rebuild write
// the new one again.
#pragma once

// Removes every leftover in the data root's tree and in the local
// directory, links never followed.  Returns how many were removed.
int sweep_leftovers();

// 1 when a file name (8.3, any case) is a work name of a run.
int is_leftover_name(const char* name);
