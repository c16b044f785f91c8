// The diskettes: the critical-error box, the diskette prompt, the checks made
// on every diskette (write test, label file, wipe) and the archiver's side of
// the conversation.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "disktool/kaltar.h"
#include "platform/dos/dos.h"
#include "tui/tui.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_wipe.h"

KtState kt;

void kt_reset() { kt = KtState{}; }

// ---------------------------------------------------------------- critical errors

int hard_error_box(int code, int drive, unsigned device_word)
{
    (void)drive;
    (void)device_word;
    ++kt.crit_boxes;
    // DOS is inside the failing call: the screen goes through the video BIOS
    // and keys come from the keyboard BIOS until the handler has answered.
    int before = tui_set_bios_output(1);
    int text;
    switch (code & 0xFF) {
        case 0: text = 7; break;
        case 2: text = 8; break;
        case 12: text = 9; break;
        default: text = 10; break;
    }
    disk_dialog(DLG_ERROR, text, KEY_ESC_HINT);
    int key = tui_getkey();
    disk_dialog(DLG_CLOSE, 0, 0);
    // No key can come any more (nobody at the station): stopping is the safe
    // answer, as ESC is.
    if (key == TUI_KEY_ESC || key < 0) {
        kt.abort_flag = 1;
        disk_dialog(DLG_INFO, 18, KEY_WAIT);
        return dos::CRIT_ABORT;
    }
    tui_set_bios_output(before);
    return dos::CRIT_FAIL;
}

// ---------------------------------------------------------------- label file

std::string kt_label_text(int number)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "KALDERAN %s - VARIC s.r.l.\n%d", std::strchr(KT_VERSION, ' '), number);
    return buf;
}

int kt_label_number(const char* path, bool& opened)
{
    opened = false;
    dos::StreamPtr f(dos::fopen(path, "rt"));
    if (!f) return -1;
    opened = true;
    int number = -1;
    std::string line;
    auto take = [&] {
        // A line counts when it starts (after blanks) with a number.
        const char* p = line.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end != p && v >= -32768 && v <= 32767) number = int(v);
        line.clear();
    };
    // Whole lines, however long: a label of another program must not be
    // taken apart into pieces that happen to read as numbers.
    for (int c; (c = dos::fgetc(f.get())) >= 0;) {
        if (c == '\n')
            take();
        else
            line += char(c);
    }
    if (!line.empty()) take();
    return number;
}

namespace {

bool exists(const char* path) { return dos::access(path, 0) == 0; }

// 1 accepted, 0 rejected.
int label_accepted(int n)
{
    bool opened = false;
    if (kt.mode == KT_CREATE) {
        int have = kt_label_number(KT_LABEL_FILE, opened);
        if (!opened) return 1;
        if (have < 0) return 1; // no number: not one of ours, like a blank diskette
        if (have == 0 || have == n - 1) return 0;
        // A diskette already written in this run comes back: wiping it would
        // break the set being made.  The one asked for again (its volume
        // could not be written) is written afresh as a whole.
        uint16_t d = 0, t = 0;
        if (have != n && dos::get_ftime(KT_LABEL_FILE, d, t) == 0)
            for (const auto& w : kt.written)
                if (w.number == have && w.date == d && w.time == t) return 0;
        return 1;
    }
    if (!exists(KT_LABEL_FILE)) return 0;
    int have = kt_label_number(KT_LABEL_FILE, opened);
    if (!opened) return 1;
    return have == n ? 1 : 0;
}

// 1 written.  The label file is checked through its close: a diskette
// whose label did not reach it cannot be read back as part of the set.
int write_label(int n)
{
    dos::StreamPtr f(dos::fopen(KT_LABEL_FILE, "wt"));
    if (!f) return 0;
    std::string text = kt_label_text(n);
    bool ok = dos::fputs(text.c_str(), f.get()) >= 0;
    if (dos::fclose(f.release()) != 0) ok = false;
    if (!ok) {
        dos::remove(KT_LABEL_FILE);
        return 0;
    }
    uint16_t d = 0, t = 0;
    if (dos::get_ftime(KT_LABEL_FILE, d, t) != 0) return 0;
    std::erase_if(kt.written, [n](const KtState::Written& w) { return w.number == n; });
    kt.written.push_back({n, d, t});
    return 1;
}

// The write test: 1 the diskette takes writes, 0 refused, -1 the abort flag
// is set.
int write_test()
{
    for (;;) {
        if (kt.abort_flag) return -1;
        int boxes = kt.crit_boxes;
        if (dos::mkdir(KT_TEST_DIR) == 0) {
            dos::rmdir(KT_TEST_DIR);
            return 1;
        }
        int err = dos::last_error();
        unsigned attr = 0;
        if (err == dos::E_ACCESS_DENIED && dos::get_attr(KT_TEST_DIR, attr) == 0 && (attr & dos::A_SUBDIR)) {
            // Left over from an earlier test: the diskette is writable
            // enough to have it, and it goes.
            dos::rmdir(KT_TEST_DIR);
            return 1;
        }
        if (kt.abort_flag) return -1;
        // After a critical-error box the operator has acted: try again.
        // Any other failure would only repeat without end.
        if (kt.crit_boxes != boxes) continue;
        UT_MSG(0, "check_diskette(): write test failed: %s", dos::error_text(err));
        disk_dialog(DLG_ERROR, 17, KEY_WAIT, " (%s)", dos::error_text(err));
        return 0;
    }
}

} // namespace

int check_diskette(int number, int* side_kind)
{
    if (kt.mode == KT_CREATE || kt.mode == KT_VERIFY) {
        int w = write_test();
        if (w < 0) return -1;
        if (w == 0) return 3;
    }
    if (side_kind && *side_kind == SIDE_NONE) {
        if (exists("a:\\archive.dbf"))
            *side_kind = SIDE_ARCHIVE_DBF;
        else if (exists("a:\\history.pak"))
            *side_kind = SIDE_HISTORY_PAK;
    }
    if (!side_kind || *side_kind == SIDE_NONE) {
        if (!label_accepted(number)) return 3;
    }
    if (kt.mode == KT_CREATE && !kt_tables_kept("a:\\", "on this diskette")) return 3;
    if (kt.mode == KT_CREATE) {
        disk_dialog(DLG_INFO, 11, KEY_NONE);
        int wiped = wipe_tree("a:\\");
        disk_dialog(DLG_CLOSE, 0, 0);
        if (kt.abort_flag) return -1;
        if (wiped != 0 || !write_label(number)) {
            disk_dialog(DLG_ERROR, 17, KEY_WAIT);
            return 3;
        }
    }
    return 0;
}

int volume_prompt(int first_prompt, int* side_kind, int wanted)
{
    kt.disk_number = wanted > 0 ? wanted : kt.disk_number + 1;
    int n = kt.disk_number;
    for (;;) {
        if (n > 1 || first_prompt) {
            if (n == 1)
                disk_dialog(DLG_INFO, 0, KEY_NONE, " %d\n", n);
            else
                disk_dialog(DLG_INFO, 15, KEY_ESC_HINT, " %d", n);
            tui_flushkeys();
            int key = tui_getkey();
            disk_dialog(DLG_CLOSE, 0, 0);
            // ESC, or no key that could ever come: the run stops here.
            if (key == TUI_KEY_ESC || key < 0) {
                kt.user_stop = 1;
                return 0;
            }
        }
        int r = check_diskette(n, side_kind);
        if (r == 0) return 1;
        if (r != 3) return 0;
        first_prompt = 1;
        disk_dialog(DLG_INFO, 23, KEY_WAIT);
    }
}

// ---------------------------------------------------------------- archiver

int archiver_message(const char* text)
{
    std::string t = text ? text : "";
    if (kt.msg_kind == TAR_MSG_NAME) {
        size_t b = t.find_first_not_of("\r\n");
        size_t e = t.find_last_not_of("\r\n");
        t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
        int entry = kt.mode == KT_CREATE ? 2 : kt.mode == KT_VERIFY ? 1 : 14;
        disk_dialog(DLG_LOG, entry, KEY_NONE, " %s", t.c_str());
    } else if (kt.msg_kind == TAR_MSG_PROMPT) {
        volume_prompt(1, nullptr);
    } else {
        disk_dialog(DLG_WARNING, 13, KEY_WAIT, "%s ", t.c_str());
    }
    kt.msg_kind = -1;
    return 1;
}

namespace {

class ToolHost : public TarHost {
public:
    void message(int kind, const char* text) override
    {
        kt.msg_kind = kind;
        archiver_message(text);
    }
    int volume_prompt(int volume, const char* text) override
    {
        (void)text;
        if (kt.dir_mode && kt.mode != KT_VERIFY) {
            // A set directory holds the whole archive: there is no next
            // volume.  (Verification reads diskettes in either mode.)
            disk_dialog(DLG_ERROR, 13, KEY_WAIT, "%s",
                        kt.mode == KT_CREATE ? "No room left for the archive" : "Unexpected EOF on archive file");
            return 0;
        }
        return ::volume_prompt(1, nullptr, volume);
    }
    void output(const char* text) override
    {
        kt.msg_kind = TAR_MSG_NAME;
        archiver_message(text);
    }
    bool leave_out(const char* stored) override
    {
        if (kt.mode != KT_CREATE) return false;
        for (const std::string& t : kt.tables)
            if (strcasecmp(t.c_str(), stored) == 0) return true;
        return false;
    }
};

} // namespace

int kt_run_archiver(const char* key, const char* archive)
{
    std::string a0 = "Tar", a1 = key, a2 = archive;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    ToolHost host;
    TarResult r = tar_main(3, argv, host);
    if (kt.user_stop) {
        disk_dialog(DLG_INFO, 18, KEY_WAIT);
        return 0;
    }
    if (r.exit_code != TAR_EXIT_OK) {
        // The archiver's own usage code would read as the tool's success.
        kt.fatal_exit = r.exit_code == TAR_EXIT_USAGE ? 0 : r.exit_code;
        UT_MSG(0, "kt_run_archiver(): archiver ended with %d", r.exit_code);
        return 0;
    }
    if (r.errors) {
        const char* what = kt.mode == KT_CREATE   ? "file(s) not stored: the set is incomplete"
                           : kt.mode == KT_VERIFY ? "difference(s) or error(s) found"
                                                  : "file(s) not extracted: the update is incomplete";
        disk_dialog(DLG_ERROR, 13, KEY_WAIT, "%d %s", r.errors, what);
        return 0;
    }
    return 1;
}
