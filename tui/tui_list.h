// Control lists: the controls of a dialog, in order, with the focus, moves
// between them by cursor keys and hot keys, and their placement in rows.
#pragma once

#include <cstdint>

#include "tui/tui_butn.h"

struct tui_list_node {
    tui_control* control; // owned clone
    int16_t id;
    int16_t row;
    int16_t selectable;
    tui_list_node* next;
    tui_list_node* prev;
};

struct tui_list {
    tui_list_node* first;
    tui_list_node* last;
    int16_t focus; // id of the focused control, -1 while none
    int16_t count;
};

// An entry of the preferred hot keys: the label it is for and the index of
// the letter in it; a null label ends the table.
struct tui_hotkey_pref {
    const char* label;
    int index;
};

void tui_list_init(tui_list* list);
// Appends a clone of the prototype; the first selectable control gets the
// focus.  1, or 0 when memory runs out (the list is unchanged).
int tui_list_add(tui_list* list, const tui_control& prototype, int selectable, int row, int id);
void tui_list_free(tui_list* list);
void tui_list_draw(tui_list* list);
void tui_list_focus(tui_list* list, int id);
// The focused control's id when a control was chosen (Enter or its hot
// key), otherwise -1.
int tui_list_key(tui_list* list, int key);
// Places the controls of one row side by side in the rectangle: alignment
// 'L', 'R' or 'C' (one or two controls are always centred), gap clamped to
// 0..79.  Controls that do not fit are made narrower, down to one column
// each; 1 when placed, 0 when not even that fits (nothing moved).
int tui_list_layout_row(tui_list* list, int row, int alignment, int gap, int top, int left, int bottom, int right);
tui_list_node* tui_list_find(tui_list* list, int id);
int tui_list_hotkeys(tui_list* list, const tui_hotkey_pref* prefs);
