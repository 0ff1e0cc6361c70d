/*
 * Answers, for a folder path, whether its file system belongs to the Windows family and whether it
 * ignores case, and folds names for comparison. The kernel's type number from statfs settles most
 * cases; a FUSE mount shows one number whatever lies behind it, so its device is looked up in the
 * mount table and the type string there is judged instead. Nothing is kept between calls, and a
 * folder that cannot be queried counts as neither.
 */
#include "convert/output/FolderFileSystem.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace
{
constexpr unsigned long kFuseMagic = 0x65735546;

bool IsWindowsFamilyType(unsigned long type)
{
    switch (type)
    {
    case 0x4d44:     // FAT (msdos, vfat)
    case 0x2011bab0: // exFAT
    case 0x5346544e: // NTFS
    case 0x7366746e: // NTFS (ntfs3)
    case 0x517b:     // SMB
    case 0xff534d42: // CIFS
    case 0xfe534d42: // SMB2
        return true;
    default:
        return false;
    }
}

// The type the mount table gives the mount of the file system whose
// device is `device` ("fuseblk", "fuse.sshfs"); empty when none is found.
std::string MountType(dev_t device)
{
    // <id> <parent> <major>:<minor> <root> <mount point> <options> [<tag>...] - <type> <source> <options>
    std::ifstream table("/proc/self/mountinfo");
    // The third field of a mountinfo line is the device in decimal, such as "8:17", so st_dev is
    // spelled the same way and compared as text.
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (std::string line; std::getline(table, line);)
    {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted)
            continue;
        // The number of optional tags varies, so the type is found after the lone dash, not by
        // counting fields.
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}
}

bool IsWindowsFamilyFuseType(std::string_view type)
{
    if (type == "fuseblk")
        return true;
    std::string_view subtype;
    if (type.starts_with("fuse."))
        subtype = type.substr(5);
    else if (type.starts_with("fuseblk."))
        subtype = type.substr(8);
    else
        return false;
    // "fuse.exfat" leaves "exfat", which contains "fat" and matches; "fuse.sshfs" leaves "sshfs"
    // and does not.
    std::string lower(subtype);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find("ntfs") != std::string::npos || lower.find("fat") != std::string::npos;
}

bool IsWindowsFamilyFolder(const std::string& folder)
{
    struct statfs info
    {
    };
    if (statfs(folder.c_str(), &info) != 0)
        return false;
    const auto type = static_cast<unsigned long>(info.f_type);
    if (IsWindowsFamilyType(type))
        return true;
    struct stat where
    {
    };
    // The order matters for cost: the mount table is read only once the type number says FUSE.
    return type == kFuseMagic && stat(folder.c_str(), &where) == 0 && IsWindowsFamilyFuseType(MountType(where.st_dev));
}

bool IgnoresCase(const std::string& folder)
{
    struct statfs info
    {
    };
    if (statfs(folder.c_str(), &info) == 0 && static_cast<unsigned long>(info.f_type) == 0x482b /* HFS+ */)
        return true;
    if (IsWindowsFamilyFolder(folder))
        return true;
    // A folder of a file system that folds case per folder (ext4, f2fs).
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // A file system without these flags fails the ioctl, which counts as case-sensitive.
    const bool folded = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    close(fd);
    return folded;
}

std::string FoldedName(const std::string& name)
{
    // The GLib calls below read up to the first NUL, so a name holding one is folded bytewise here
    // instead of being cut short.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        name.find('\0') != std::string::npos)
    {
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    // Canonical caseless matching: NFD(fold(NFD(name))).
    const auto owned = [](gchar* text) { return std::unique_ptr<gchar, decltype(&g_free)>(text, &g_free); };
    const auto decomposed = owned(g_utf8_normalize(name.c_str(), -1, G_NORMALIZE_NFD));
    if (!decomposed)
        return name;
    const auto folded = owned(g_utf8_casefold(decomposed.get(), -1));
    // Folding can leave text that is no longer decomposed, hence the second pass. "É" becomes "E"
    // plus a combining accent, then "e" plus the same accent.
    const auto again = owned(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFD));
    return again ? std::string(again.get()) : std::string(folded.get());
}
