// A blank diskette image in one of the standard formats, as a format
// program leaves it: boot sector with its parameter block, two empty FATs,
// an empty root (with the label, if any) and a data area of zeros.
#include "platform/dos/state.h"
#include "platform/machine/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace dos {

namespace {

struct Format {
    unsigned kb;
    uint8_t sectors_per_cluster;
    uint16_t root_entries, total_sectors;
    uint8_t media;
    uint16_t fat_sectors, sectors_per_track, heads;
};

constexpr Format FORMATS[] = {
    {160, 1, 64, 320, 0xFE, 1, 8, 1},     {180, 1, 64, 360, 0xFC, 2, 9, 1},     {320, 2, 112, 640, 0xFF, 1, 8, 2},
    {360, 2, 112, 720, 0xFD, 2, 9, 2},    {720, 2, 112, 1440, 0xF9, 3, 9, 2},   {1200, 1, 224, 2400, 0xF9, 7, 15, 2},
    {1440, 1, 224, 2880, 0xF0, 9, 18, 2}, {2880, 2, 240, 5760, 0xF0, 9, 36, 2},
};

void put16(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// As DOS makes it, from the date and the time to the hundredth: the high
// word month/day plus second/hundredths, the low word hour/minute plus the
// year.  Diskettes formatted in the same hundredth still differ: the low
// word also counts the formats this process made, and takes a mask made
// from the process id (odd multiplier: distinct ids, distinct masks), for a
// loop that starts one format program after another.  The high word is at
// least 0x0101, so the serial is never 0.
uint32_t volume_serial()
{
    static uint16_t formats_made = 0;
    int year, month, day, hour, minute, second, hundredths;
    machine::today(year, month, day);
    machine::time_of_day(hour, minute, second, hundredths);
    uint16_t high = uint16_t(((month << 8) | day) + ((second << 8) | hundredths));
    uint16_t low = uint16_t(((hour << 8) | minute) + year + formats_made++);
    low ^= uint16_t(unsigned(::getpid()) * 40503u);
    return uint32_t(high) << 16 | low;
}

} // namespace

int format_image(const std::string& host_file, unsigned kb, const std::string& label)
{
    const Format* f = nullptr;
    for (const Format& k : FORMATS)
        if (k.kb == kb) f = &k;
    if (!f || label.size() > 11) return detail::fail(E_INVALID_DATA);
    std::vector<uint8_t> img(size_t(f->total_sectors) * 512, 0);
    uint8_t* b = img.data();
    const uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "STATION ", 8);
    put16(b + 11, 512);
    b[13] = f->sectors_per_cluster;
    put16(b + 14, 1);
    b[16] = 2;
    put16(b + 17, f->root_entries);
    put16(b + 19, f->total_sectors);
    b[21] = f->media;
    put16(b + 22, f->fat_sectors);
    put16(b + 24, f->sectors_per_track);
    put16(b + 26, f->heads);
    b[38] = 0x29; // the extended block: serial number, label, type
    uint32_t serial = volume_serial();
    for (int i = 0; i < 4; ++i) b[39 + i] = uint8_t(serial >> (8 * i));
    std::string l = label.empty() ? "NO NAME" : label;
    std::memset(b + 43, ' ', 11);
    for (size_t i = 0; i < l.size(); ++i) b[43 + i] = uint8_t(l[i] >= 'a' && l[i] <= 'z' ? l[i] - 32 : l[i]);
    std::memcpy(b + 54, "FAT12   ", 8);
    // Started from, the diskette stops the machine (hlt; jmp back).
    const uint8_t code[] = {0xFA, 0xF4, 0xEB, 0xFD};
    std::memcpy(b + 62, code, sizeof code);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (int fat = 0; fat < 2; ++fat) {
        uint8_t* p = b + 512 + size_t(fat) * f->fat_sectors * 512;
        p[0] = f->media;
        p[1] = 0xFF;
        p[2] = 0xFF;
    }
    if (!label.empty()) {
        uint8_t* e = b + 512 + 2 * size_t(f->fat_sectors) * 512;
        std::memcpy(e, b + 43, 11);
        e[11] = A_VOLID;
        uint16_t d, t;
        unix_to_dos(unix_now(), d, t);
        put16(e + 22, t);
        put16(e + 24, d);
    }
    int fd = ::open(host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return detail::fail(detail::host_error(E_ACCESS_DENIED));
    size_t done = 0;
    while (done < img.size()) {
        ssize_t w = ::write(fd, img.data() + done, img.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ::close(fd);
            return detail::fail(E_WRITE_FAULT);
        }
        done += size_t(w);
    }
    return ::close(fd) == 0 ? 0 : detail::fail(E_WRITE_FAULT);
}

} // namespace dos
