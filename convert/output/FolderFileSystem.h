#pragma once

#include <string>
#include <string_view>

// What the file system of an output's folder does with names: whether it
// looks them up without regard to case, and whether it is one that
// Windows-family devices read (and so refuses their reserved characters).
// File systems in the kernel are known by their type; the same file systems
// mounted through FUSE (ntfs-3g, exfat-fuse, fusefat) by the type the mount
// table gives them. Any thread may call these.

// Whether folder lies on a file system of Windows-family devices: FAT,
// exFAT, NTFS, SMB, in the kernel or through FUSE.
bool IsWindowsFamilyFolder(const std::string& folder);

// Whether folder's file system looks names up without regard to case: the
// Windows family, HFS+, and folders of ext4 or f2fs that fold case.
bool IgnoresCase(const std::string& folder);

// Whether a FUSE mount of the type /proc/self/mountinfo gives is one of a
// Windows-family file system: "fuseblk" (ntfs-3g and exfat-fuse mount a
// block device so), and "fuse.<subtype>" or "fuseblk.<subtype>" whose
// subtype names NTFS, exFAT or FAT ("fuse.exfat", "fuseblk.ntfs-3g",
// "fuse.fusefat").
bool IsWindowsFamilyFuseType(std::string_view type);

// name as a folder that ignores case compares it: canonically decomposed
// and case-folded over the whole of Unicode ("Été" and "été", "Straße" and
// "STRASSE" meet). A name that is not valid UTF-8 has only A-Z folded.
std::string FoldedName(const std::string& name);
