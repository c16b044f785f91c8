// Key scripts: what a person at the station would do, written down, so that
// every dialog runs without one (tests, and users who automate a job).
//
// A script is a text of lines (in DOS_KEYS a ';' outside quotes also ends a
// line; DOS_KEYS=@FILE reads the script from a host file).  '#' starts a
// comment.  A line holds items separated by blanks:
//
//   Enter Esc Tab Backspace Space F1..F12 Up Down Left Right Home End PgUp
//   PgDn Ins Del                         keys by name (any case)
//   Shift-F1 Ctrl-F1 Alt-F1 Ctrl-Left Ctrl-Right Ctrl-Home Ctrl-End
//   Ctrl-PgUp Ctrl-PgDn Shift-Tab Alt-A..Alt-Z Alt-0..Alt-9 Ctrl-A..Ctrl-Z
//                                        combinations
//   x                                    a single character is that key
//   "some text"                          each character typed, in the active
//                                        code page (UTF-8; \" and \\ for " and \)
//   wait 500   wait 2s                   let machine time pass before the next item
//   expect "Replace" 5s                  hold the next items until the text is on
//                                        the screen; without it within the limit
//                                        (default 10 s) the script fails
//   insert 2   eject   protect on|off    the diskette changer of drive A:
//   dump [label]                         a screen dump to DOS_SCREEN_DUMP
//
// An unknown name or a malformed line is refused when the script is loaded,
// with a message naming the line.  Keys are handed out one at a time as the
// program reads them; a failed "expect" writes its message and a screen dump,
// and the script ends there, so the program takes the safe answers after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace machine {

// The key-script name of a key ("Enter", "Alt-R", "F1", "y"), or its code in
// hex ("0x1234") when it has none.
std::string key_name(Key k);
// The key of a name; false for an unknown name.
bool key_by_name(const std::string& name, Key& out);
// The key a character of the active code page types (scan code of the US
// layout; 0 for characters off the keyboard).
Key key_of_char(uint8_t ch);

namespace script {

enum class Op { key, wait, expect, insert, eject, protect, dump };

struct Item {
    Op op;
    int line;         // 1-based line of the script
    Key key;          // key
    uint32_t ms = 0;  // wait, expect (time limit)
    std::string text; // expect (UTF-8), dump (label)
    int number = 0;   // insert (diskette), protect (1 on, 0 off)
};

// Parses a script; on error returns false and sets error to "line N: ...".
// Text is converted through code page cp.
bool parse(const std::string& text, int cp, std::vector<Item>& out, std::string& error);

} // namespace script

// Loads a script (text as in DOS_KEYS, or "@FILE") as the machine's key
// source, replacing any other; "" on success, else the refusal message.
std::string load_key_script(const std::string& text);
void clear_key_script();
bool key_script_active(); // items left
int key_script_line();    // line of the next item, 0 when none
bool key_script_failed(); // an expect ran out of time
std::string key_script_error();

} // namespace machine
