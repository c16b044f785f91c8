// Shared pieces of the package tests: a station with a message table, real
// packages built with the package writer and laid into the work directory,
// and a window callback that records what the installer shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "installer/uk_unpak.h"
#include "installer/uk_window.h"
#include "tui/tui.h"
#include "platform/dos/dos.h"
#include "support/host_files.h"
#include "platform/machine/keyscript.h"
#include "platform/machine/machine.h"
#include "support/station_fixture.h"
#include "pak/pak_writer.h"
#include "ulib/ul_msg.h"

namespace unpak_test {

// One call of the window callback.
struct Shown {
    int mode, number, wait, ask;
    std::string text;
};

// Records every call; answers `answer` to questions.  A hook may act on a
// call (for instance fill the disk when a file starts being written).
struct WindowLog {
    WindowLog() { current = this; }
    ~WindowLog()
    {
        if (current == this) current = nullptr;
    }
    WindowLog(const WindowLog&) = delete;
    WindowLog& operator=(const WindowLog&) = delete;

    std::vector<Shown> calls;
    int answer = 1;
    void (*hook)(const Shown&) = nullptr;
    static WindowLog* current;

    static int callback(int mode, int number, int wait, int ask, const char* text)
    {
        Shown s{mode, number, wait, ask, text ? text : ""};
        if (!current) return 0;
        current->calls.push_back(s);
        if (current->hook) current->hook(s);
        return ask ? current->answer : 0;
    }
    // Message numbers of the boxes (modes 0 and 1), in order.
    std::vector<int> boxes() const
    {
        std::vector<int> n;
        for (const Shown& s : calls)
            if (s.mode == 0 || s.mode == 1) n.push_back(s.number);
        return n;
    }
    // Texts of the log lines of one message number.
    std::vector<std::string> lines(int number) const
    {
        std::vector<std::string> t;
        for (const Shown& s : calls)
            if (s.mode == 2 && s.number == number && !s.text.empty()) t.push_back(s.text);
        return t;
    }
};
inline WindowLog* WindowLog::current = nullptr;

// A key script that types the bytes of keys: a line end is Enter, 0x1B Esc,
// any other byte that character.
inline std::string typed(const std::string& keys)
{
    std::string script;
    for (char c : keys) {
        if (c == '\n')
            script += "Enter\n";
        else if (c == '\x1b')
            script += "Esc\n";
        else if (c == '"' || c == '\\')
            script += std::string("\"\\") + c + "\"\n";
        else
            script += std::string("\"") + c + "\"\n";
    }
    return script;
}

// Every line the window shows, and the keys typed during the test (as a key
// script of the machine, handed out one at a time as they are read).
struct ConsoleLog {
    explicit ConsoleLog(const std::string& keys = "")
    {
        current = this;
        previous_ = window_set_console(&console_);
        machine::clear_key_script();
        machine::flush_keys();
        if (!keys.empty()) {
            std::string refused = machine::load_key_script(typed(keys));
            if (!refused.empty()) ADD_FAILURE() << refused;
        }
    }
    ~ConsoleLog()
    {
        window_set_console(previous_);
        machine::clear_key_script();
        if (current == this) current = nullptr;
    }
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    std::vector<std::string> lines;
    std::string all() const
    {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }

private:
    static void print(const char* line)
    {
        if (current) current->lines.push_back(line);
    }
    const WindowConsole* previous_ = nullptr;
    WindowConsole console_{print};
    static ConsoleLog* current;
};
inline ConsoleLog* ConsoleLog::current = nullptr;

// A station with a message table whose message n reads "Message n", and the
// work directory C:\_TEMPO_.
class PackageStation : public ::testing::Test {
protected:
    station::Station st;

    void SetUp() override
    {
        std::string text;
        for (int i = 0; i < 45; ++i) text += "Message " + std::to_string(i) + "\r\n";
        st.file("C:\\MSGUNPAK.DAT", text);
        ASSERT_EQ(msg_load("C:\\MSGUNPAK.DAT"), 1);
        st.mkdir("C:\\_TEMPO_");
        uk_window = UkWindow{};
    }

    // Bytes of a table made through our engine (in a scratch directory).
    std::string table_bytes(const std::string& name, const std::vector<station::Row>& rows)
    {
        st.table("C:\\SCRATCH", name, rows);
        std::string path = "C:\\SCRATCH\\" + name + ".DBF";
        std::string bytes = hostfs::read(st.host(path));
        st.remove(path);
        return bytes;
    }

    static std::string package_bytes(const std::string& data, int type, const std::string& target,
                                     const std::string& member = "FILE.DBF")
    {
        pak_package_spec spec;
        spec.name = member;
        spec.date = dos::pack_date(2024, 5, 17);
        spec.time = dos::pack_time(10, 30, 0);
        spec.type = type;
        spec.target = target;
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_EQ(pak_build_package(reinterpret_cast<const uint8_t*>(data.data()), data.size(), spec, &out, &error), 1)
            << error;
        return std::string(out.begin(), out.end());
    }

    // A package in the work directory; returns its DOS path.
    std::string put_package(const std::string& file, const std::string& data, int type, const std::string& target)
    {
        return put_raw(file, package_bytes(data, type, target));
    }
    std::string put_raw(const std::string& file, const std::string& bytes)
    {
        std::string path = "C:\\_TEMPO_\\" + file;
        st.file(path, bytes);
        return path;
    }

    std::string read(const std::string& dos_path) { return hostfs::read(st.host(dos_path)); }

    // apply_package as apply_packages calls it: the data root's drive current.
    int apply(const std::string& path)
    {
        dos::set_drive(3);
        return apply_package(WindowLog::callback, path.c_str());
    }
};

} // namespace unpak_test
