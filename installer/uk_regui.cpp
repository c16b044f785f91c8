// What the registry shows the operator: the conflict dialog and the listing
// of the registered data sets.
//
// Until the text screen is there both go to the window console as plain
// lines, and the dialog reads its answer there: the first letter of a button
// (O, R, C) or Esc; at the end of the input it answers Cancel.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "installer/uk_regist.h"
#include "ulib/str_ar.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_str.h"

namespace {

constexpr int kEsc = 27;

const char* message(int number)
{
    return number >= 0 && number < msg_count() && msg_table[number] ? msg_table[number] : "";
}

const WindowConsole* the_console()
{
    const WindowConsole* c = window_set_console(nullptr);
    window_set_console(c);
    return c;
}

void say(const std::string& line) { the_console()->print(line.c_str()); }

} // namespace

int conflict_dialog(int32_t old_id, int32_t new_id, const char* path, const char* new_dir)
{
    char line[256];
    say(std::string("[dialog] ") + ul_trim(message(36)));
    std::snprintf(line, sizeof line, "%s <<%s>>", message(37), path ? path : "");
    say(std::string("[dialog] ") + ul_trim(line));
    std::snprintf(line, sizeof line, "%s%" PRId32 " %s", message(38), old_id, message(39));
    say(std::string("[dialog] ") + ul_trim(line));
    std::snprintf(line, sizeof line, "%s%" PRId32, message(40), new_id);
    say(std::string("[dialog] ") + ul_trim(line));
    std::snprintf(line, sizeof line, "%s <<%s>>", message(41), new_dir ? new_dir : "");
    say(std::string("[dialog] ") + ul_trim(line));
    std::snprintf(line, sizeof line, "%s <<%s>>", message(42), path ? path : "");
    say(std::string("[dialog] ") + ul_trim(line));
    say(std::string("[dialog] ") + ul_trim(message(43)));
    say(std::string("[dialog] ") + ul_trim(message(44)));
    say("[buttons] Ok / Replace / Cancel");

    const WindowConsole* c = the_console();
    int answer = 3;
    for (int key = c->read_byte(); key != -1; key = c->read_byte()) {
        int k = std::toupper(key);
        if (k == 'O' || k == 'R' || k == 'C' || key == kEsc) {
            answer = k == 'O' ? 1 : k == 'R' ? 2 : 3;
            break;
        }
    }
    for (int key = c->read_byte(); key != -1 && key != '\n'; key = c->read_byte()) {}
    say(answer == 1 ? "[answer] Ok" : answer == 2 ? "[answer] Replace" : "[answer] Cancel");
    return answer;
}

void registry_list(int32_t dataid)
{
    UT_MSG(0, "registry_list(%" PRId32 ")", dataid);
    say(std::string("[list] ") + ul_trim(message(34)));
    str_ar lines;
    if (registry_lines(dataid, lines) >= 0)
        for (int i = 0; i < lines.count(); ++i) say(std::string("[list] ") + lines.get(i));
    say(std::string("[list] ") + ul_trim(message(35)));
    const WindowConsole* c = the_console();
    for (int key = c->read_byte(); key != -1 && key != '\n' && key != '\r' && key != kEsc; key = c->read_byte()) {}
}
