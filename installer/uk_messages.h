// The numbered messages of msgunpak.dat that the installer shows, and the
// modes of the window callback.  The numbers are the line numbers of the
// message file, which belongs to the installation: they cannot change.
#pragma once

// Modes of the window callback (WindowCallback, progress_window).
enum : int {
    WIN_CLOSE = -1, // closes the topmost window
    WIN_ERROR = 0,  // error box, first line starts with MSG_ERROR_PREFIX
    WIN_INFO = 1,   // information box
    WIN_LOG = 2,    // log area: opened without text, a line with text
};

// Lines of the message file.
enum : int {
    MSG_TITLE = 0,        // title of the title bar
    MSG_ERROR_PREFIX = 1, // start of the first line of an error box
    MSG_ASK_LINE = 2,     // question line of a question box
    MSG_PRESS_KEY = 3,    // line of a box that waits for a key
    MSG_ASK_LINE2 = 4,    // second question line
    MSG_LOG = 5,          // opens and closes the log area; not shown
    MSG_NO_WORK_DIR = 15, // the work directory cannot be entered
    MSG_CLOSING = 16,     // closing notice when no registry listing follows
    MSG_REPLACE_QUESTION = 17,
    MSG_PACKAGE_OPEN = 18,    // a package cannot be opened
    MSG_NO_MEMORY = 19,       // no memory for the unpack buffers
    MSG_NO_TRAILER = 20,      // a package without trailer
    MSG_TARGET_DIR = 21,      // the target directory cannot be entered
    MSG_DISK_FULL = 22,       // not enough free space on the data root's drive
    MSG_METHOD = 23,          // compression method not handled
    MSG_TARGET_FILE = 24,     // the target file cannot be created
    MSG_DAMAGED = 25,         // the written file or the package is damaged
    MSG_REPLACE = 26,         // replace question, followed by the name and MSG_REPLACE_QUESTION
    MSG_WRITING = 27,         // log line of a file being written
    MSG_WIPING = 28,          // shown while the work directory is wiped
    MSG_REINDEX_TITLE = 29,   // title during the index rebuild
    MSG_SUBSTITUTING = 30,    // shown while the name substitution runs
    MSG_SUBST_FAILED = 31,    // the name substitution failed
    MSG_BLANK_MARKER = 33,    // a replacement text holding it stands for an empty one
    MSG_REGISTRY_HEADER = 34, // header of the registry listing
    MSG_REGISTRY_HINT = 35,   // hint under the registry listing
    MSG_INSTALLED = 49,       // second line of the closing notice: the update is in place
    MSG_NOT_INSTALLED = 50,   // second line of the closing notice: it is not
    MSG_UNDONE = 51,          // an update that stopped halfway was undone
    MSG_UNDO_NO_ROOM = 52,    // the undo journal cannot be kept; question: install without it
    MSG_UNDO_UNUSABLE = 53,   // a journal was found that cannot be applied
    MSG_UNDO_FAILED = 54,     // the station could not be put back
    MSG_PASSED_OVER = 55,     // third line of the closing notice: the packages the operator chose to go on without
    MSG_EMPTY_UPDATE = 56,    // the update brings no package and no substitution table
    MSG_STATION_BUSY = 57,    // another program holds the station's lock; followed by its name
    MSG_BAD_ROOT = 58,        // the data root cannot be used (too long, a link out of its drive)
};
