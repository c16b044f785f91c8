// The utility library's state object and its one reset.
#include "ulib/ul_state.h"

#include "ulib/mdebug.h"
#include "ulib/ul_find.h"
#include "ulib/ul_path.h"

namespace ul_detail {

constinit State g_state;

} // namespace ul_detail

void ulib_reset()
{
    using namespace ul_detail;
    msg_release();
    trace_set_screen(nullptr);
    trace_reset();
    paths_reset();
    OptionForgetCached();
    natcase_reset();
    ul_find_free();
    ul_find2_free();
    g_state.lang = LangState{};
    g_state.date = DateState{};
    g_state.str = StrState{};
    // Last: every tracked block of the run has been given back above.
    mdebug_restart();
}
