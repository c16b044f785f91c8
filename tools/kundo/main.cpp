// kundo: the technician's hand on the undo journal of the installer.
//
//   kundo status     what the journal in C:\_UNDO_ holds, entry by entry
//   kundo rollback   puts the station back as it was before the stopped run
//   kundo discard    deletes the journal without applying it (asks first)
//
// The drives are the station's, as for the installer (DOS_DRIVE_C=...).  A
// journal that is damaged, of another kind, or that names a place outside
// the directories it was kept for is refused whole: nothing of it is applied.
//
// Exit status: 0 done, 1 no journal, not confirmed, or another program at
// work on the station, 2 usage, a journal
// refused, or a step the disk refused (the journal then stays).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/journal.h"
#include "platform/dos/startup.h"

namespace {

const char* kUsage = "usage: kundo status\n"
                     "       kundo rollback\n"
                     "       kundo discard\n";

namespace undo = dos::undo;

const char* type_word(const undo::Entry& e)
{
    switch (e.type) {
        case undo::Entry::MADE: return e.is_dir ? "made dir " : "made     ";
        case undo::Entry::SAVED: return "saved    ";
        case undo::Entry::FOLDER: return "dir      ";
        case undo::Entry::LINK: return "link     ";
        case undo::Entry::MOVED: return "moved    ";
        case undo::Entry::NAMES: return "names    ";
    }
    return "?        ";
}

int refused(undo::Status s, const std::string& why)
{
    if (s == undo::NONE) {
        std::printf("kundo: %s\n", why.c_str());
        return 1;
    }
    std::fprintf(stderr, "kundo: refused, nothing applied: %s (%s)\n", why.c_str(), undo::status_text(s));
    return 2;
}

int status()
{
    undo::Journal j;
    std::string why;
    undo::Status s = undo::read(j, why);
    if (s != undo::OK) return refused(s, why);
    for (const std::string& r : j.roots) std::printf("root      %s\n", r.c_str());
    size_t pending = 0;
    for (const undo::Entry& e : j.entries) {
        pending += !e.undone;
        std::printf("%6u %s %s", unsigned(e.seq), type_word(e), e.path.c_str());
        if (e.type == undo::Entry::SAVED) std::printf(" (%llu bytes)", static_cast<unsigned long long>(e.size));
        if (e.type == undo::Entry::LINK) std::printf(" -> %s", e.other.c_str());
        if (e.type == undo::Entry::MOVED) std::printf(" now %s", e.other.c_str());
        std::printf("%s\n", e.undone ? " [undone]" : "");
    }
    std::printf("%zu entries, %zu to undo, %llu bytes saved\n", j.entries.size(), pending,
                static_cast<unsigned long long>(j.saved_bytes));
    return 0;
}

int rollback()
{
    undo::Journal j;
    std::string why;
    undo::Status s = undo::read(j, why);
    if (s != undo::OK) return refused(s, why);
    size_t undone = 0;
    s = undo::rollback(why, &undone);
    if (s != undo::OK && undone == 0) return refused(s, why);
    size_t pending = 0;
    for (const undo::Entry& e : j.entries) pending += !e.undone;
    if (s != undo::OK) {
        // Part of it is back: the station is neither as it was nor as the run left it.
        std::fprintf(stderr,
                     "kundo: stopped after %zu of %zu entries to undo: %s (%s); "
                     "the journal stays, run kundo rollback again\n",
                     undone, pending, why.c_str(), undo::status_text(s));
        return 2;
    }
    std::printf("kundo: %zu entries undone, the journal is deleted\n", j.entries.size());
    return 0;
}

int discard()
{
    undo::Journal j;
    std::string why;
    undo::Status s = undo::read(j, why);
    if (s == undo::NONE) return refused(s, why);
    // A journal that cannot be applied can still be thrown away.
    if (s == undo::OK)
        std::printf("The journal holds %zu entries; deleted, the stopped run cannot be undone.\n", j.entries.size());
    else
        std::printf("The journal cannot be applied: %s\n", why.c_str());
    std::printf("Delete the undo journal without applying it (y/N)? ");
    std::fflush(stdout);
    int c = std::getchar();
    std::printf("\n");
    if (c != 'y' && c != 'Y') {
        std::printf("kundo: the journal stays\n");
        return 1;
    }
    s = undo::discard(why);
    if (s != undo::OK) return refused(s, why);
    std::printf("kundo: the journal is deleted\n");
    return 0;
}

} // namespace

const char kHelp[] = "Usage: kundo status | rollback | discard\n"
                     "The undo journal of a stopped installation, in C:\\_UNDO_ of the station that\n"
                     "DOS_DRIVE_C=DIR (or the settings file) maps.\n"
                     "\n"
                     "  status         list what the journal holds, entry by entry\n"
                     "  rollback       put the station back as it was before the stopped run\n"
                     "  discard        delete the journal without applying it (asks first)\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Exit status: 0 done; 1 no journal, or not confirmed; 2 usage, a journal\n"
                     "refused (nothing of it applied), or a step the disk refused.\n"
                     "See kundo(1).\n";

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"kundo", kHelp, 2, true, 2}); end >= 0) return end;
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!dos::drive_mapped(3)) {
        std::fprintf(stderr, "kundo: drive C: is not mapped (DOS_DRIVE_C)\n");
        return 2;
    }
    // A station that cannot be reached is not a station without a journal.
    dos::DiskFree free_space{};
    if (dos::get_disk_free(3, free_space) != 0) {
        std::fprintf(stderr, "kundo: drive C: cannot be reached (%s)\n", dos::error_text(dos::last_error()));
        return 2;
    }
    if (std::strcmp(argv[1], "status") == 0) return status();
    // The journal of a run that still goes on is no one else's to apply.
    std::string holder;
    if (dos::lock_station(holder) == 1) {
        std::fprintf(stderr, "kundo: the station is in use by %s; nothing done\n", holder.c_str());
        return 1;
    }
    if (std::strcmp(argv[1], "rollback") == 0) return rollback();
    if (std::strcmp(argv[1], "discard") == 0) return discard();
    std::fputs(kUsage, stderr);
    return 2;
}
