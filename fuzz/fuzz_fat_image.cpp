// The image file system on arbitrary diskette images: every directory is
// searched and every file read, then a few files are written, cut and
// removed.  Nothing may crash or loop, and nothing may be written outside
// the image: its size never changes.
//
// The input's first byte chooses how the rest becomes an image: even pads
// it with zeros to the size its parameter block names (so that a small
// input is a whole diskette), odd takes it as it is (an image cut short).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "support/scratch.h"

namespace {

const std::string& image_path()
{
    static const station::ScratchFolder folder("fuzz-fat-"); // gone with the process
    static std::string path = (folder.path() / "B.IMG").string();
    return path;
}

int fail_all(int, int, unsigned) { return dos::CRIT_FAIL; }

void walk(const std::string& dir, int depth, int& budget)
{
    if (depth > 4) return;
    dos::FindData fd;
    std::vector<std::string> subdirs;
    for (int r = dos::findfirst((dir + "*.*").c_str(), dos::A_SUBDIR | dos::A_HIDDEN | dos::A_SYSTEM, fd);
         r == 0 && budget > 0; r = dos::findnext(fd), --budget) {
        std::string name = fd.name;
        if (name == "." || name == "..") continue;
        std::string path = dir + name;
        if (fd.attrib & dos::A_SUBDIR) {
            subdirs.push_back(path + "\\");
            continue;
        }
        dos::Stat s;
        dos::stat(path.c_str(), s);
        int h = dos::open(path.c_str(), dos::OPEN_RDONLY);
        if (h < 0) continue;
        char buf[4096];
        while (dos::read(h, buf, sizeof buf) > 0 && --budget > 0) {}
        dos::close(h);
    }
    for (const std::string& d : subdirs) walk(d, depth + 1, budget);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 400000) return 0;
    bool pad = !(data[0] & 1);
    std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
    if (pad && image.size() >= 32) {
        const uint8_t* b = data + 1;
        uint32_t bps = uint32_t(b[11] | b[12] << 8);
        uint32_t total = uint32_t(b[19] | b[20] << 8);
        uint64_t want = uint64_t(bps) * total;
        if (want > image.size() && want <= 2949120) image.resize(size_t(want), '\0');
    }
    const std::string& path = image_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);

    dos::map_image('B', path);
    dos::set_critical_handler(fail_all);
    int budget = 2000;
    walk("B:\\", 0, budget);
    unsigned attr = 0;
    dos::get_attr("B:\\A.DAT", attr);
    dos::DiskFree df{};
    dos::get_disk_free(2, df);

    // Writing on whatever the image holds.
    int h = dos::open("B:\\NEW.DAT", dos::OPEN_RDWR | dos::OPEN_CREAT);
    if (h >= 0) {
        std::string chunk(1500, 'n');
        for (int i = 0; i < 4; ++i) dos::write(h, chunk.data(), unsigned(chunk.size()));
        dos::chsize(h, 700);
        dos::close(h);
    }
    dos::mkdir("B:\\SUB");
    h = dos::open("B:\\SUB\\IN.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
    if (h >= 0) {
        dos::write(h, "x", 1);
        dos::close(h);
    }
    dos::rename("B:\\NEW.DAT", "B:\\SUB\\OLD.DAT");
    dos::FindData fd;
    for (int r = dos::findfirst("B:\\*.*", 0, fd), n = 0; r == 0 && n < 50; r = dos::findnext(fd), ++n)
        dos::remove((std::string("B:\\") + fd.name).c_str());
    dos::remove("B:\\SUB\\IN.DAT");
    dos::rmdir("B:\\SUB");

    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0 || uint64_t(sb.st_size) != image.size()) std::abort(); // written outside
    dos::map_image('B', "");
    return 0;
}
