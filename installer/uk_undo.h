// The installer's use of the undo journal: a run either installs the whole
// update or leaves the station as it found it.  Recording starts before the
// registry step and covers the data root, the local directory and the
// registry's directory; a run that ends installed deletes the journal, any
// other run applies it before it exits, and a run that finds the journal of
// one that was stopped applies that first.
#pragma once

#include "installer/uk_window.h"

// Applies a journal left by a stopped run (and says so), then starts
// recording.  When the journal cannot be started, the operator is asked
// whether to install without it.  1 to go on; 0 to end the run as not installed
// (a journal that cannot be applied, or the operator, or nobody, said no).
int undo_start(WindowCallback window);

// Before the first change to the data root: when the journal may not fit on
// C:, the operator is asked whether to install without it.  1 to go on (with
// the journal, or without it as agreed), 0 not to install.
int undo_room(WindowCallback window, bool clearing);

// Before the first package: every directory a package of the work
// directory writes into is covered by the journal too.  0, with the error
// shown, when one of them cannot be (it lies where no journal may act).
int undo_cover_targets(WindowCallback window);

// A data root chosen after the start (by the registry) is recorded too.
void undo_add_root(const char* root);

// The end of the run: an installed update is kept (the journal deleted),
// anything else is undone.  false when the station could not be put back,
// or when the journal of an installed update could not be deleted and the
// update was undone instead.
// What could not be put back is shown through window (null: the plain
// console).
bool undo_finish(bool installed, WindowCallback window = nullptr);
