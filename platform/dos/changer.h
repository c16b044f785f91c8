// The virtual diskette changer of drive A:.  When DOS_DRIVE_A_CHANGER names a
// host folder, A: is a drive with removable diskettes: the folder holds one
// directory per diskette (DISK01, DISK02, ...) or one FAT12 image file
// (DISK01.IMG, taken before a directory of that number), and at most one of
// them is "in the drive".  The operator, a key script or a test inserts, swaps and ejects
// diskettes and sets write protection, as a person at the drive would.  With
// no diskette in the drive every A: call fails with "drive not ready", with a
// protected one every write fails with "write protected", both through the
// critical-error hook.
#pragma once

#include <string>

namespace dos::changer {

bool active();        // A: is a changer
std::string folder(); // host folder of the diskettes
int count();          // diskettes present in the folder
int current();        // number of the diskette in the drive, 0 = empty
bool present(int n);  // diskette n is in the folder (a directory or an image)
// Puts diskette n (1..99) in the drive; a diskette that does not exist yet is
// a new blank, formatted one (a directory).  Returns 0, or -1 when n is out of range.
int insert(int n);
void eject();
void set_write_protect(bool on); // applies to the diskette in the drive
bool write_protected();
// Diskette n has no format (every access to it raises the critical error
// "not formatted", code 12) or, on again, is formatted; it stays so across
// programs, like protection.
void set_unformatted(int n, bool on);
bool unformatted(); // the diskette in the drive
// Diskette n holds `bytes` (0: the drive's size) in 512-byte clusters.
void set_capacity(int n, unsigned long bytes);
// The number of the diskette whose directory in the changer's folder holds
// the host working directory (DISK01 is 1), whether or not it is in the
// drive; 0 when the working directory lies in none.
int holding_working_directory();
// Activates the changer on a host folder (as DOS_DRIVE_A_CHANGER does);
// capacity per diskette in bytes (0 = 1457664).
void attach(const std::string& host_folder, unsigned long capacity = 0);

} // namespace dos::changer
