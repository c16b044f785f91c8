#include "installer/uk_umain.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "installer/uk_leftover.h"
#include "installer/uk_stages.h"
#include "installer/uk_undo.h"
#include "installer/uk_unpak.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"
#include "ulib/ul_wipe.h"
#include "ydb/yclose.h"

UkRun uk_run;

namespace {

// From the screen's start to the journal's end the run is open: whatever
// ends it meanwhile (a signal, a critical error that aborts, any exit) puts
// the station back first.  After the journal's end, the outcome stands.
bool g_run_open = false;
int g_outcome = -1; // exit code once the journal is deleted or applied

constexpr const char* kWorkDir = "c:\\_tempo_";
constexpr const char* kEndMarker = "c:\\end.tar";
constexpr const char* kFirstPackage = "c:\\_tempo_\\001.pak";
constexpr const char* kNoRegistryRoot = "C:\\DORAVARI";
constexpr int kPiece = 127;     // characters of one piece read from dataid.txt
constexpr size_t kRootMax = 80; // characters of the data root

bool exists(const char* path) { return dos::access(path, 0) == 0; }

// The installer's modules name their texts message(n).
constexpr auto& message = msg_text;

bool same_ascii_nocase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Drive and directory of the program file; relative names refer to it.
void enter_program_dir()
{
    const char* dir = uk_run.program_dir;
    if (int drive = drive_number(dir)) dos::set_drive(drive);
    std::string d = dir;
    // "C:\UPDATE\" names the directory C:\UPDATE; a root keeps its backslash.
    if (d.size() > 1 && d.back() == '\\' && d[d.size() - 2] != ':') d.pop_back();
    if (!d.empty() && dos::chdir(d.c_str()) != 0)
        UT_MSG(0, "uk_umain: cannot change to the program directory %s", d.c_str());
}

// Why the data root cannot be used ("" when it can): a host link that leads
// out of its drive would be deleted as a file and made anew as a directory.
std::string unusable_root(const char* root)
{
    unsigned attr = 0;
    // One out of the drive shows as a plain entry that can only be removed.
    if (root && dos::is_link(root) == 1 && (dos::get_attr(root, attr) != 0 || !(attr & dos::A_SUBDIR))) return root;
    return "";
}

// A diskette that is gone by the end is no reason to stop: the program's
// directory is then just not made current again.
int fail_quietly(int, int, unsigned) { return dos::CRIT_FAIL; }

// Every way out of an open run but the ordinary one: the changes undone, the
// work directory and the end marker gone, the terminal given back; exit 1.
[[noreturn]] void abandon_run(const char* how)
{
    static bool abandoning = false;
    if (abandoning) ::_exit(1);
    abandoning = true;
    UT_MSG(0, "uk_umain: the run ends early (%s); not installed", how);
    // Whatever drive failed, putting the station back goes on.
    dos::set_critical_handler(fail_quietly);
    dos::set_drive(3);
    if (g_run_open) {
        g_run_open = false;
        // What the open tables hold is undone: they are not written back.
        undo_finish(false);
        wipe_tree(kWorkDir);
        if (exists(kEndMarker)) dos::remove(kEndMarker);
    }
    machine::stop_presenter();
    std::fflush(nullptr);
    ::_exit(g_outcome >= 0 ? g_outcome : 1);
}

void on_end_signal(int sig)
{
    char how[32];
    std::snprintf(how, sizeof how, "signal %d", sig);
    abandon_run(how);
}

void at_exit()
{
    if (g_run_open) abandon_run("exit");
}

void draw_title()
{
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_BLUE, 1);
    draw_title_bar(message(MSG_TITLE), nullptr);
    tui_colour_scheme(TUI_MENU_SLATE_BLUE, 1);
}

// The installer's screen: its palette, the title bar and the empty frame of
// the log area.
void draw_screen()
{
    tui_set_blink(0);
    tui_set_palette();
    tui_clear_window(0, 0, 24, 79, tui_get_attr());
    draw_title();
    tui_frame(3, 0, 24, 79, tui_box_chars(1));
}

void start_screen()
{
    tui_screen_start(0);
    tui_set_break(1);
    draw_screen();
}

// Every table is closed (and so written out) before the screen goes.
void stop_screen()
{
    yclose_all();
    tui_clear_window(0, 0, 24, 79, tui_get_attr());
    tui_screen_stop(1);
}

// The closing notice: message 16 for three seconds or until a key, with the
// outcome (message 49 installed, 50 not installed) on its second line and,
// for an update installed without some of its packages on the operator's
// word, those packages on the third.  A box that the message file has no
// text for is not shown, and then not closed either.
void show_for_a_while(int number, bool installed)
{
    std::string text = message(installed ? MSG_INSTALLED : MSG_NOT_INSTALLED);
    if (installed && !uk_pak.passed_over.empty()) {
        text += std::string("\n") + message(MSG_PASSED_OVER);
        for (const std::string& name : uk_pak.passed_over) text += " " + name;
    }
    int shown = !text.empty() ? show_message(progress_window, WIN_INFO, number, 0, 0, "\n%s", text.c_str())
                              : show_message(progress_window, WIN_INFO, number, 0, 0, nullptr);
    if (shown < 0) return;
    tui_wait_ms(3000);
    progress_window(WIN_CLOSE, 0, 0, 0, nullptr);
}

// 1 to go on, 0 when the registry asked to stop the installation.
int registry_step(int argc)
{
    if (argc == 3) return 1;
    const char* file = uk_run.local_update ? ".\\dataid.txt" : "a:\\dataid.txt";
    if (same_ascii_nocase(data_dir(), kNoRegistryRoot)) return 1;
    char description[kPiece + 1] = "";
    int32_t dataid = 0;
    if (!read_dataset_file(file, &dataid, description, sizeof description)) return 1;
    uk_run.dataid = dataid;
    char root[kRootMax + 1];
    std::snprintf(root, sizeof root, "%s", data_dir());
    if (registry_register(dataid, root, description) == 0) return 0;
    uk_run.registry_used = 1;
    set_data_dir(root);
    return 1;
}

void run_disk_tool()
{
    const char* command = uk_run.local_update ? "kaltar1 /E max" : "kaltar1 /E";
    // The tool removes the end marker when it succeeds.  Made here first, the
    // marker also stands when the tool cannot be started at all or dies
    // before it could make the marker itself.
    // An empty file: the stream closes again at once.
    if (!dos::StreamPtr(dos::fopen(kEndMarker, "wb"))) UT_MSG(0, "uk_umain: cannot create %s", kEndMarker);
    UT_MSG(0, "uk_umain: %s", command);
    dos::system(command);
    // The tool leaves its own screen and palette behind: the installer's
    // window comes back whole before the packages are shown in it.
    draw_screen();
}

bool is_directory(const char* path)
{
    unsigned attr = 0;
    return dos::get_attr(path, attr) == 0 && (attr & dos::A_SUBDIR);
}

// An update is its packages and its name substitution table: without either
// there is nothing to install, and the tree is left alone.
bool brings_anything()
{
    dos::FindData fd;
    for (int r = dos::findfirst("c:\\_tempo_\\*.pak", 0, fd); r == 0; r = dos::findnext(fd))
        if (!(fd.attrib & dos::A_SUBDIR)) return true;
    for (int r = dos::findfirst("c:\\_tempo_\\*.dbf", 0, fd); r == 0; r = dos::findnext(fd)) {
        std::string name = fd.name;
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!(fd.attrib & dos::A_SUBDIR) && name.find("CLRST") != std::string::npos) return true;
    }
    return false;
}

// true when every package was applied, every index rebuilt into place and
// the name substitution done.  Nothing of the station is cleared for an
// update that cannot be installed: one whose first package cannot be read.
bool install()
{
    draw_title();
    sweep_leftovers();
    const int clearing = root_clearing();
    if (clearing == ROOT_UNREADABLE) {
        show_message(progress_window, WIN_ERROR, MSG_DAMAGED, 1, 0, " %s\n", kFirstPackage);
        return false;
    }
    if (is_directory(kWorkDir) && !brings_anything()) {
        show_message(progress_window, WIN_ERROR, MSG_EMPTY_UPDATE, 1, 0, " %s\n", kWorkDir);
        return false;
    }
    if (undo_room(progress_window, clearing == ROOT_CLEAR) == 0) return false;
    if (undo_cover_targets(progress_window) == 0) return false;
    if (clearing == ROOT_CLEAR) ydoct_clear_root(maint_event_line);
    if (apply_packages(progress_window) == 0) return false;
    // A substitution that cannot start leaves the names as they are, one
    // that stops at a record it cannot write leaves them half renamed:
    // either way the update is not what the distributor sent.
    const int substituted = substitute_names(kWorkDir, progress_window);
    if (substituted <= 0) show_message(progress_window, WIN_ERROR, MSG_SUBST_FAILED, 1, 0, nullptr);
    return substituted > 0;
}

// The end of every run that reached the diskette tool: the work directory
// wiped, the journal deleted (installed) or applied (anything else), and
// only then the closing notice, so that it says what the station now holds;
// the registry listing only for an installed update.
// Returns whether the update stays installed.
bool finish_update(bool installed)
{
    // Away from the program's directory: on a diskette, it may be gone.
    dos::set_drive(3);
    dos::chdir("\\");
    const unsigned long before_wipe = dos::disk_refusals();
    if (show_message(progress_window, WIN_INFO, MSG_WIPING, 0, 0, nullptr) >= 0) {
        wipe_tree(kWorkDir);
        progress_window(WIN_CLOSE, 0, 0, 0, nullptr);
    } else {
        wipe_tree(kWorkDir);
    }
    // The work directory is no part of the station: what stays of it is
    // only space.
    const unsigned long excused = uk_pak.refusals_excused + (dos::disk_refusals() - before_wipe);
    installed = installed && !exists(kEndMarker);
    // A change the disk refused and the run passed over (a branch not
    // pruned, an index not written back, a table not closed) leaves the
    // station otherwise than the update has it.
    auto nothing_refused = [&] {
        int last_error = 0;
        const unsigned long refused = dos::disk_refusals(&last_error) - uk_run.refusals_at_start - excused;
        if (refused == 0) return true;
        UT_MSG(0, "uk_umain: %lu change(s) refused by the disk (last DOS error %d)", refused, last_error);
        show_message(progress_window, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " (DOS error %d)\n", last_error);
        return false;
    };
    installed = installed && nothing_refused();
    // Opening the registry writes its index files: the listing comes while
    // the journal still covers them.
    if (installed && uk_run.registry_used) registry_list(uk_run.dataid);
    // Nothing stays open or current inside what the journal may take away.
    yclose_all();
    installed = installed && nothing_refused();
    dos::set_drive(uk_run.data_drive);
    dos::chdir("\\");
    dos::set_drive(3);
    // A journal that cannot be deleted would undo the update at the next
    // start: it is applied now, and the update is not installed.
    if (!undo_finish(installed, progress_window)) installed = false;
    g_run_open = false;
    g_outcome = installed ? 0 : 1;
    if (!installed || !uk_run.registry_used || !uk_pak.passed_over.empty()) show_for_a_while(MSG_CLOSING, installed);
    stop_screen();
    return installed;
}

// An end before the diskette tool ran: nothing of the update is in place.
int end_early()
{
    g_outcome = 1;
    show_for_a_while(MSG_CLOSING, false);
    stop_screen();
    msg_release();
    machine::set_end_handler(nullptr);
    return 1;
}

} // namespace

int32_t parse_dataid(const char* line)
{
    if (!line) return 0;
    const char* t = ul_trim(line);
    int64_t value = 0;
    for (int i = 0; i < 10 && std::isdigit(static_cast<unsigned char>(t[i])); ++i) value = value * 10 + (t[i] - '0');
    if (value > INT32_MAX) {
        UT_MSG(0, "uk_umain: DATAID %.10s out of range", t);
        return 0;
    }
    return int32_t(value);
}

int read_dataset_file(const char* path, int32_t* dataid, char* description, size_t size)
{
    if (dataid) *dataid = 0;
    if (description && size) description[0] = '\0';
    dos::StreamPtr f(path ? dos::fopen(path, "r") : nullptr);
    if (!f) return 0;
    char piece[kPiece + 1];
    if (dos::fgets(piece, sizeof piece, f.get())) {
        if (dataid) *dataid = parse_dataid(piece);
        if (dos::fgets(piece, sizeof piece, f.get()) && description && size)
            std::snprintf(description, size, "%s", ul_trim(piece));
    }
    return 1;
}

int uk_main(int argc, char** argv)
{
    uk_run = UkRun{};
    uk_pak.passed_over.clear();
    uk_pak.refusals_excused = 0;
    // Without MDEBUG the tracked heap keeps no log, here and in the tool.
    // Removed before anything else, so that no allocation of the steps below
    // can switch tracking on first.
    dos::putenv("MDEBUG=");
    UT_MSG(0, "uk_umain: start %s, %d argument(s)", argc > 0 && argv[0] ? argv[0] : "", argc - 1);

    std::snprintf(uk_run.program_dir, sizeof uk_run.program_dir, "%s", dir_part(argc > 0 && argv[0] ? argv[0] : ""));
    enter_program_dir();
    // Diskette 1 carries dataid.txt too: started from drive A: the update is
    // a diskette set, which only "/E" reads volume by volume; "/E max" would
    // take the first diskette for a whole set directory.
    uk_run.local_update = exists(".\\dataid.txt") && dos::get_drive() != 1;

    // One run per station, taken before anything changes.
    std::string holder;
    const int locked = dos::lock_station(holder);
    if (locked < 0) UT_MSG(0, "uk_umain: the station lock cannot be taken (DOS error %d)", dos::last_error());

    // A data root cut to fit its buffers would be another directory.
    std::string refused;
    if (argc >= 2 && argv[1] && std::strlen(argv[1]) > kRootMax) {
        refused = std::string(argv[1]).substr(0, kRootMax) + "...";
    } else if (argc >= 2 && argv[1]) {
        char entry[128];
        std::snprintf(entry, sizeof entry, "VARIC=DATADIR %s", argv[1]);
        dos::putenv(entry);
        set_data_dir(argv[1]);
    }
    if (refused.empty()) refused = unusable_root(data_dir());
    if (locked != 1 && refused.empty() && exists(data_dir())) dos::remove(data_dir());

    int loaded = msg_load(uk_run.local_update ? ".\\msgunpak.dat" : "a:\\msgunpak.dat");
    if (loaded < 0) {
        std::printf("\n (uk_umain 101) OUT OF MEMORY !!!\n");
        std::fflush(stdout);
    }
    if (loaded != 1) return 1;

    start_screen();
    static bool hooked = false;
    if (!hooked) std::atexit(at_exit);
    hooked = true;
    machine::set_end_handler(on_end_signal);
    if (locked == 1) {
        UT_MSG(0, "uk_umain: the station is in use by %s", holder.c_str());
        show_message(progress_window, WIN_ERROR, MSG_STATION_BUSY, 1, 0, " %s", holder.c_str());
        return end_early();
    }
    if (!refused.empty()) {
        UT_MSG(0, "uk_umain: data root %s refused", refused.c_str());
        show_message(progress_window, WIN_ERROR, MSG_BAD_ROOT, 1, 0, " %s", refused.c_str());
        return end_early();
    }
    // From here on the run either installs the update or undoes itself.
    g_run_open = true;
    g_outcome = -1;
    const int started = undo_start(progress_window);
    uk_run.refusals_at_start = dos::disk_refusals();
    if (started == 0) {
        g_run_open = false;
        return end_early();
    }
    if (registry_step(argc) == 0) {
        g_run_open = false;
        yclose_all();
        undo_finish(false, progress_window);
        return end_early();
    }
    undo_add_root(data_dir());
    const int root_drive = drive_number(data_dir());
    uk_run.data_drive = root_drive ? root_drive : 3;

    run_disk_tool();
    bool installed = false;
    if (!exists(kEndMarker)) installed = install();
    installed = finish_update(installed);

    if (exists(kEndMarker)) dos::remove(kEndMarker);
    {
        dos::CritHandler previous = dos::set_critical_handler(fail_quietly);
        enter_program_dir();
        dos::set_critical_handler(previous);
    }
    msg_release();
    machine::set_end_handler(nullptr);
    dos::unlock_station();
    return installed ? 0 : 1;
}
