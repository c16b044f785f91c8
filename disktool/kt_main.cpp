// The tool's main sequence: command line, end marker, screen, one operation,
// and the end marker removed only when that operation succeeded.
#include <cstdio>
#include <cstring>
#include <string>

#include "disktool/kaltar.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_wipe.h"

namespace {

int usage(const std::string& unknown)
{
    // On a terminal the box is drawn like every other; elsewhere its bytes
    // go out as they are, for whoever reads them.
    if (machine::presenter() == machine::PresenterKind::terminal) {
        kt_usage_screen(unknown);
        return -1;
    }
    if (!unknown.empty()) std::printf("\nKALTAR: Unknown option \"%s\"\n", unknown.c_str());
    std::fputs(kt_usage_text(), stdout);
    std::fflush(stdout);
    return -1;
}

// 1 the marker stands (empty), 0 it could not be made.
int make_end_marker()
{
    dos::StreamPtr f(dos::fopen(KT_END_MARKER, "wb"));
    if (!f) return 0;
    return dos::fclose(f.release()) == 0 ? 1 : 0;
}

void back_to_start()
{
    dos::set_drive(kt.start_drive);
    std::string dir = std::string(1, char('A' + kt.start_drive - 1)) + ":\\" + kt.start_dir;
    dos::chdir(dir.c_str());
}

// Directory mode of create: an empty set directory below the set root.
void prepare_set_directory()
{
    std::string set_dir = std::string(KT_SET_ROOT) + "\\" + kt.set_name;
    wipe_tree_all(set_dir.c_str()); // a missing directory is no error
    dos::set_drive(3);
    dos::chdir("\\");
    kt.made_set_root = dos::mkdir(KT_SET_ROOT) == 0;
    dos::chdir(KT_SET_ROOT);
    kt.made_set_dir = dos::mkdir(kt.set_name) == 0;
    back_to_start();
}

} // namespace

int kt_main(int argc, char** argv)
{
    kt_reset();
    kt.start_drive = dos::get_drive();
    std::string cwd;
    dos::get_cwd(kt.start_drive, cwd);
    std::snprintf(kt.start_dir, sizeof kt.start_dir, "%s", cwd.c_str());

    KtArgs args;
    std::string unknown;
    int parsed = kt_parse_args(argc, argv, args, unknown);
    if (parsed != KT_ARGS_OK) return usage(unknown);
    kt.mode = args.mode;
    kt.full_set = args.full_set;
    kt.dir_mode = args.dir_mode;
    std::snprintf(kt.set_name, sizeof kt.set_name, "%s", args.set_name.c_str());

    // The marker comes first: whatever happens from here on, a run that
    // does not reach its end leaves it standing for the installer to see.
    if (!make_end_marker()) {
        std::fprintf(stderr, "KALTAR: cannot create %s (%s)\n", KT_END_MARKER, dos::error_text(dos::last_error()));
        return 0;
    }

    tui_screen_start(0);
    tui_set_autoscroll(0);
    tui_set_break(1);
    tui_set_blink(0);
    kt_draw_screen();

    int result = 0;
    switch (kt.mode) {
        case KT_CREATE:
            if (kt.dir_mode) {
                std::string set_dir = std::string(KT_SET_ROOT) + "\\" + kt.set_name;
                std::string where = std::string("in C:\\DISKINST\\") + kt.set_name;
                if (!kt_tables_kept(set_dir.c_str(), where.c_str())) break;
                prepare_set_directory();
            }
            result = create();
            break;
        case KT_VERIFY: result = verify(); break;
        default: result = extract(argv); break;
    }
    dos::set_critical_handler(nullptr);
    back_to_start();
    if (kt.mode == KT_CREATE && !result) kt_create_failed();
    if (result) dos::remove(KT_END_MARKER);
    if (kt.mode == KT_CREATE && result) kt_create_done();

    while (tui_pop_window() == 0) {}
    tui_screen_stop(1);
    if (kt.fatal_exit >= 0 && !result) return kt.fatal_exit;
    return result;
}
