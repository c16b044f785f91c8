// Control lists: ownership of the controls, the focus and its moves, the
// row layout and the hot-key letters.
#include "tui/tui_list.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "tui/tui.h"
#include "platform/ascii.h"
#include "ulib/mdebug.h"
#include "ulib/ul_natcase.h"

namespace {

// Keeps a dialog's controls in a doubly linked list that owns a clone of each until tui_list_free.
// The focus is stored as an id and looked up when needed, so ids should be unique: a search stops
// at the first match. Keys either move the focus through tui_list_focus, which redraws the old and
// the new control, or press a control and return its id. A list has to go through tui_list_init
// before use; row layout and hot-key letters are worked out over the controls already added.
int nat_upper(int ch)
{
    char s[2] = {char(ch), '\0'};
    ul_natupper(s);
    return (unsigned char)s[0];
}

bool blank_text(const char* s)
{
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t') return false;
    return true;
}

int centre(const tui_control* c) { return (c->left + c->right) / 2; }

// The test for -1 is needed because tui_list_find takes -1 as a request for the first node, which
// would make an unfocused list look focused.
tui_list_node* focused(tui_list* list) { return list->focus == -1 ? nullptr : tui_list_find(list, list->focus); }

} // namespace

// Frees nothing: a list that still holds nodes has to go through tui_list_free instead, or they
// are lost.
void tui_list_init(tui_list* list)
{
    if (!list) return;
    list->first = list->last = nullptr;
    list->focus = -1;
    list->count = 0;
}

int tui_list_add(tui_list* list, const tui_control& prototype, int selectable, int row, int id)
{
    if (!list) return 0;
    auto* node = static_cast<tui_list_node*>(MD_ALLOC(sizeof(tui_list_node)));
    if (!node) return 0;
    node->control = prototype.clone();
    // The node is linked in only once the clone exists, so a failure here leaves the list as it
    // was.
    if (!node->control) {
        MD_FREE(node);
        return 0;
    }
    node->id = int16_t(id);
    node->row = int16_t(row);
    node->selectable = int16_t(selectable ? 1 : 0);
    node->next = nullptr;
    node->prev = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    ++list->count;
    if (selectable && list->focus == -1) list->focus = int16_t(id);
    return 1;
}

void tui_list_free(tui_list* list)
{
    if (!list) return;
    for (tui_list_node* n = list->first; n;) {
        tui_list_node* next = n->next;
        n->control->destroy(1);
        MD_FREE(n);
        n = next;
    }
    tui_list_init(list);
}

void tui_list_draw(tui_list* list)
{
    if (!list) return;
    for (tui_list_node* n = list->first; n; n = n->next) n->control->draw();
    if (tui_list_node* f = focused(list)) f->control->draw_focus();
}

tui_list_node* tui_list_find(tui_list* list, int id)
{
    if (!list) return nullptr;
    if (id == -1) return list->first;
    for (tui_list_node* n = list->first; n; n = n->next)
        if (n->id == id) return n;
    return nullptr;
}

// The old control is redrawn without its focus mark while list->focus still names it, so the field
// changes last. An unknown id changes nothing; whether the control is selectable is left to the
// caller.
void tui_list_focus(tui_list* list, int id)
{
    if (!list || id == -1) return;
    tui_list_node* to = tui_list_find(list, id);
    if (!to) return;
    if (tui_list_node* from = focused(list)) from->control->draw();
    to->control->draw();
    to->control->draw_focus();
    list->focus = int16_t(id);
}

int tui_list_key(tui_list* list, int key)
{
    if (!list) return -1;
    tui_list_node* cur = focused(list);
    switch (key) {
        case TUI_KEY_ENTER:
            // Nothing has the focus: nothing is pressed, nothing chosen.
            if (!cur) return -1;
            cur->control->press();
            return cur->id;
        case TUI_KEY_LEFT:
        case TUI_KEY_RIGHT: {
            if (!cur) return -1;
            // Left and right follow list order, across row borders, and stop at the ends; controls
            // that cannot be selected are skipped.
            tui_list_node* n = key == TUI_KEY_LEFT ? cur->prev : cur->next;
            while (n && !n->selectable) n = key == TUI_KEY_LEFT ? n->prev : n->next;
            if (n) tui_list_focus(list, n->id);
            return -1;
        }
        case TUI_KEY_UP:
        case TUI_KEY_DOWN: {
            if (!cur) return -1;
            bool up = key == TUI_KEY_UP;
            // Finds the nearest row in that direction holding a selectable control; -1 means none
            // yet, so rows should count from 0. Going up from row 5 with rows 0 and 2 on offer
            // gives 2.
            int row = -1;
            for (tui_list_node* n = list->first; n; n = n->next) {
                if (!n->selectable) continue;
                if (up ? n->row < cur->row && (row == -1 || n->row > row)
                       : n->row > cur->row && (row == -1 || n->row < row))
                    row = n->row;
            }
            if (row == -1) return -1;
            tui_list_node* best = nullptr;
            int best_d = 0;
            for (tui_list_node* n = list->first; n; n = n->next) {
                if (!n->selectable || n->row != row) continue;
                int d = std::abs(centre(n->control) - centre(cur->control));
                // A tie goes to the control earlier in the list: from centre 20, centres 10 and 30
                // are both 10 away and the first one stays. best cannot end up null, since row
                // came from a selectable control.
                if (!best || d < best_d) {
                    best = n;
                    best_d = d;
                }
            }
            tui_list_focus(list, best->id);
            return -1;
        }
        default: break;
    }
    // Only the whole key code of a character can be a hot key: an extended
    // key is never taken for the letter in its low byte.
    if (key <= 0 || key > 255) return -1;
    int want = nat_upper(key);
    for (tui_list_node* n = list->first; n; n = n->next) {
        if (!n->selectable) continue;
        const char* label = n->control->get_label();
        int hk = n->control->get_hotkey();
        if (!label || hk < 0 || size_t(hk) >= std::strlen(label)) continue;
        if (nat_upper((unsigned char)label[hk]) != want) continue;
        tui_list_focus(list, n->id);
        n->control->press();
        return n->id;
    }
    return -1;
}

int tui_list_layout_row(tui_list* list, int row, int alignment, int gap, int top, int left, int bottom, int right)
{
    if (!list) return 0;
    if (top > bottom) std::swap(top, bottom);
    if (left > right) std::swap(left, right);
    gap = gap < 0 ? 0 : gap > 79 ? 79 : gap;
    int n = 0, widest = 0;
    for (tui_list_node* p = list->first; p; p = p->next)
        if (p->row == row) {
            ++n;
            if (p->control->width() > widest) widest = p->control->width();
        }
    if (n == 0) return 1;
    int align = ascii::upper(alignment);
    if (align != 'L' && align != 'R') align = 'C';
    if (n <= 2) align = 'C';
    int span = right - left + 1;
    auto gaps = [&](int g) { return g * (align == 'C' ? n + 1 : n - 1); };
    // Narrowing: the gap goes first when even one column per control would
    // not fit beside it, then the widest controls are cut to a common width.
    if (span - gaps(gap) < n) gap = 0;
    int room = span - gaps(gap);
    if (room < n) return 0;
    int cap = widest;
    auto fitted = [&](int c) {
        int s = 0;
        for (tui_list_node* p = list->first; p; p = p->next)
            if (p->row == row) s += p->control->width() < c ? p->control->width() : c;
        return s;
    };
    while (cap > 1 && fitted(cap) > room) --cap;
    if (fitted(cap) > room) return 0;
    int total = fitted(cap) + gaps(gap);
    int x = align == 'L' ? left : align == 'R' ? right - total + 1 : left + (span - total) / 2 + gap;
    for (tui_list_node* p = list->first; p; p = p->next) {
        if (p->row != row) continue;
        tui_control* c = p->control;
        int w = c->width() < cap ? c->width() : cap;
        if (w < 1) w = 1;
        int h = c->height();
        c->move_to(top, x);
        c->resize(h, w);
        x += w + gap;
    }
    return 1;
}

int tui_list_hotkeys(tui_list* list, const tui_hotkey_pref* prefs)
{
    if (!list) return 0;
    if (tui_get_charset() == TUI_CS_936) return 1;
    int n = 0;
    for (tui_list_node* p = list->first; p; p = p->next) ++n;
    if (n == 0) return 0;
    auto* given = static_cast<char*>(MD_ALLOC(size_t(n) + 1));
    if (!given) return 0;
    std::memset(given, 0, size_t(n) + 1);
    int count = 0;
    auto give = [&](int ch) {
        if (count < n) given[count++] = char(nat_upper(ch));
    };
    // Preferred letters go first, so the automatic choice below works around them. Labels must
    // match exactly, blanks and case included; an entry with a bad index is passed over for a
    // later one.
    if (prefs) {
        for (tui_list_node* p = list->first; p; p = p->next) {
            const char* label = p->control->get_label();
            if (blank_text(label)) continue;
            for (const tui_hotkey_pref* e = prefs; e->label; ++e) {
                if (std::strcmp(e->label, label) != 0 || e->index < 0) continue;
                if (size_t(e->index) >= std::strlen(label)) continue;
                p->control->set_hotkey(e->index);
                give((unsigned char)label[e->index]);
                break;
            }
        }
    }
    for (tui_list_node* p = list->first; p; p = p->next) {
        const char* label = p->control->get_label();
        if (blank_text(label) || p->control->get_hotkey() != -1) continue;
        // The index counts from the label's first character, not from the
        // trimmed copy, so leading blanks are added back.
        int lead = 0;
        while (label[lead] == ' ' || label[lead] == '\t') ++lead;
        int end = int(std::strlen(label));
        while (end > lead && (label[end - 1] == ' ' || label[end - 1] == '\t')) --end;
        for (int i = lead; i < end; ++i) {
            int ch = (unsigned char)label[i];
            // A blank inside a label is no letter to type.
            if (ch == ' ' || ch == '\t') continue;
            // given holds upper-case letters, so case makes no difference. With S taken, " Save"
            // gets index 2, the a; when all its letters are taken, the control stays without a hot
            // key.
            if (std::memchr(given, nat_upper(ch), size_t(count))) continue;
            p->control->set_hotkey(i);
            give(ch);
            break;
        }
    }
    MD_FREE(given);
    return 1;
}
