// The window stack: the screen under each window, saved when the window is
// pushed and put back when it is popped, innermost first.
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/mdebug.h"

namespace {

struct Node {
    int16_t top, left, bottom, right;
    void* saved;
    Node* below;
};

Node* stack_top = nullptr;
int depth = 0;

} // namespace

namespace tui_in {

void reset_push()
{
    while (tui_pop_window() == 0) {}
}

} // namespace tui_in

int tui_push_window(int top, int left, int bottom, int right)
{
    auto* n = static_cast<Node*>(mdebug_alloc(sizeof(Node), "tui_push", 49));
    if (!n) return -1;
    n->saved = tui_save_rect(top, left, bottom, right);
    if (!n->saved) {
        mdebug_free(n, "tui_push", 59);
        return -1;
    }
    n->top = int16_t(top);
    n->left = int16_t(left);
    n->bottom = int16_t(bottom);
    n->right = int16_t(right);
    n->below = stack_top;
    stack_top = n;
    ++depth;
    return 0;
}

int tui_pop_window()
{
    Node* n = stack_top;
    if (!n) return -1;
    tui_restore_rect(n->top, n->left, n->bottom, n->right, n->saved);
    stack_top = n->below;
    --depth;
    mdebug_free(n, "tui_push", 103);
    return 0;
}

int tui_window_depth() { return depth; }
