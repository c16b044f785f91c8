// A scratch DOS machine for the archiver tests (the harness's drive C:, a
// host folder outside every drive, optionally a diskette changer on A:), a host double that
// records what the archiver says and answers its prompts, and a small tar
// writer and reader of the tests' own, so that archives can be made and
// looked at without the archiver's code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "archiver/t_tar.h"
#include "platform/dos/changer.h"
#include "platform/dos/dos.h"
#include "support/harness.h"
#include "support/host_files.h"

namespace tartest {

namespace fs = std::filesystem;

// Records every message and prompt; answers prompts through `on_prompt`
// (default: put the diskette of that number in the changer and go on).
class RecordingHost : public TarHost {
public:
    struct Msg {
        int kind;
        std::string text;
    };
    std::vector<Msg> messages;
    std::vector<int> prompts;
    std::string out;
    std::function<int(int)> on_prompt;
    std::function<void(int, const std::string&)> on_message;
    int confirm_answer = -1;
    int prompt_limit = 20; // a prompt loop that never ends stops the run

    void message(int kind, const char* text) override
    {
        messages.push_back({kind, text});
        if (on_message) on_message(kind, text);
    }
    int volume_prompt(int volume, const char* text) override
    {
        prompts.push_back(volume);
        last_prompt_text = text;
        if (int(prompts.size()) > prompt_limit) return 0;
        if (on_prompt) return on_prompt(volume);
        if (dos::changer::active()) dos::changer::insert(volume);
        return 1;
    }
    void output(const char* text) override { out += text; }
    int confirm(const char*) override { return confirm_answer; }

    std::string last_prompt_text;
    // Texts of one kind.
    std::vector<std::string> texts(int kind) const
    {
        std::vector<std::string> t;
        for (const Msg& m : messages)
            if (m.kind == kind) t.push_back(m.text);
        return t;
    }
    // Number of messages whose text contains `part`.
    int count(const std::string& part) const
    {
        int n = 0;
        for (const Msg& m : messages)
            if (m.text.find(part) != std::string::npos) ++n;
        return n;
    }
    std::string all() const
    {
        std::string s;
        for (const Msg& m : messages) s += "[" + std::to_string(m.kind) + "] " + m.text + "\n";
        return s;
    }
    void clear()
    {
        messages.clear();
        prompts.clear();
        out.clear();
    }
};

class Drive : public station::Scratch {
protected:
    void SetUp() override
    {
        // The archiver's own settings from the host, which the harness does
        // not know of.
        for (const char* v : {"TAPE", "_POSIX_OPTION_ORDER"}) ::unsetenv(v);
        station::Scratch::SetUp();
        base = station::Scratch::base();
        c = folder('C');
        outside = base / "outside";
        fs::create_directories(outside);
        hostfs::write(outside / "CANARY.TXT", "canary");
    }
    // A:, a changer of diskettes of `capacity` bytes each, diskette 1 in.
    void changer(unsigned long capacity = 0)
    {
        dos::changer::attach((base / "changer").string(), capacity);
        dos::changer::insert(1);
    }
    fs::path disk(int n) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "DISK%02d", n);
        return base / "changer" / name;
    }
    // Runs the archiver with the arguments after the program name "Tar".
    TarResult tar(std::initializer_list<std::string> args)
    {
        std::vector<std::string> v{"Tar"};
        v.insert(v.end(), args.begin(), args.end());
        return tar(v);
    }
    TarResult tar(std::vector<std::string> v)
    {
        std::vector<char*> p;
        for (std::string& s : v) p.push_back(s.data());
        p.push_back(nullptr);
        return tar_main(int(v.size()), p.data(), host);
    }
    // A file on C: given by its DOS path, written behind the machine's back.
    void file(const std::string& dos_path, const std::string& content)
    {
        std::string h = dos::host_path(dos_path.c_str());
        ASSERT_FALSE(h.empty()) << dos_path;
        hostfs::write(h, content);
    }
    std::string read(const std::string& dos_path)
    {
        std::string h = dos::host_path(dos_path.c_str());
        if (h.empty() || !fs::exists(h)) return "<missing>";
        return hostfs::read(h);
    }
    bool exists(const std::string& dos_path)
    {
        std::string h = dos::host_path(dos_path.c_str());
        return !h.empty() && fs::exists(h);
    }
    RecordingHost host;
    fs::path base, c, outside;
};

// ---------------------------------------------------------------- the tests' own tar writer
// Headers in the POSIX layout as other writers make them: zero-padded
// numbers ending in NUL, optional magic.
struct RawEntry {
    std::string name;
    char type = '0';
    std::string data;
    std::string linkname;
    unsigned mode = 0644;
    long long mtime = 1700000000;
    bool posix_magic = true;
    std::string prefix; // POSIX name prefix
    long long size_override = -1;
};

inline RawEntry entry(const std::string& name, const std::string& data, char type = '0')
{
    RawEntry e;
    e.name = name;
    e.data = data;
    e.type = type;
    return e;
}

inline void put_octal(std::string& h, size_t off, size_t width, unsigned long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", int(width - 1), v);
    h.replace(off, width - 1, buf, width - 1);
    h[off + width - 1] = '\0';
}

inline std::string raw_header(const RawEntry& e)
{
    std::string h(512, '\0');
    h.replace(0, std::min<size_t>(e.name.size(), 100), e.name.substr(0, 100));
    put_octal(h, 100, 8, e.mode);
    put_octal(h, 108, 8, 0);
    put_octal(h, 116, 8, 0);
    put_octal(h, 124, 12, e.size_override >= 0 ? (unsigned long long)e.size_override : e.data.size());
    put_octal(h, 136, 12, (unsigned long long)e.mtime);
    h[156] = e.type;
    h.replace(157, std::min<size_t>(e.linkname.size(), 100), e.linkname.substr(0, 100));
    if (e.posix_magic) {
        h.replace(257, 6, std::string("ustar\0", 6));
        h.replace(263, 2, "00");
        h.replace(345, std::min<size_t>(e.prefix.size(), 155), e.prefix.substr(0, 155));
    }
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char ch : h) sum += ch;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    h.replace(148, 6, buf, 6);
    h[154] = '\0';
    h[155] = ' ';
    return h;
}

inline std::string raw_archive(const std::vector<RawEntry>& entries, size_t record = 10240)
{
    std::string a;
    for (const RawEntry& e : entries) {
        a += raw_header(e);
        a += e.data;
        a.append((512 - e.data.size() % 512) % 512, '\0');
    }
    a.append(1024, '\0');
    a.append((record - a.size() % record) % record, '\0');
    return a;
}

// ---------------------------------------------------------------- the tests' own reader
struct SeenHeader {
    std::string name;
    char type;
    long long size, offset;
    long long block; // block number inside its volume
};

inline long long field_octal(const std::string& b, size_t off, size_t width)
{
    long long v = 0;
    size_t i = off;
    while (i < off + width && b[i] == ' ') ++i;
    bool any = false;
    for (; i < off + width && b[i] >= '0' && b[i] <= '7'; ++i) {
        v = v * 8 + (b[i] - '0');
        any = true;
    }
    return any ? v : -1;
}

// Headers of one volume file, read from its start: an "M" header first, then
// headers and their data until a zero block or the end of the volume.
// `carry` is the data still owed by the last header when the volume ended.
inline std::vector<SeenHeader> scan_volume(const std::string& vol, long long* carry_out = nullptr)
{
    std::vector<SeenHeader> seen;
    size_t blocks = vol.size() / 512;
    size_t i = 0;
    long long carry = 0;
    while (i < blocks) {
        std::string b = vol.substr(i * 512, 512);
        if (b.find_first_not_of('\0') == std::string::npos) break;
        SeenHeader h;
        h.name = std::string(b.c_str(), strnlen(b.c_str(), 100));
        h.type = b[156] ? b[156] : '0';
        h.size = field_octal(b, 124, 12);
        h.offset = h.type == 'M' ? field_octal(b, 369, 12) : 0;
        h.block = (long long)i;
        seen.push_back(h);
        ++i;
        long long data = (h.type == '0' || h.type == 'M') ? h.size : 0;
        long long need = (data + 511) / 512;
        long long have = (long long)(blocks - i);
        if (need > have) {
            carry = data - have * 512;
            i = blocks;
            break;
        }
        i += size_t(need);
    }
    if (carry_out) *carry_out = carry;
    return seen;
}

} // namespace tartest
