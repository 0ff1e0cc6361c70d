// The process's list of temporary files: every path made or handed in is
// listed, deleted when its turn ends or, at the latest, when the process
// exits.

#include "convert/output/TempFiles.h"

#include "convert/output/TempFileNames.h"
#include "platform/shell/UserFolders.h"
#include "platform/shell/Uuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

using namespace tempfiles;

namespace
{
std::atomic<CTempFileList*> g_list{nullptr};
std::atomic<pid_t> g_owner{0};

bool IsWritableFolder(const std::string& folder)
{
    struct stat info
    {
    };
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}
}

pid_t tempfiles::TempFilesOwner()
{
    return g_owner.load();
}

std::vector<std::string> CTempFileList::Paths() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}

std::size_t CTempFileList::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_paths.size();
}

bool CTempFileList::Contains(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
}

void CTempFileList::Add(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_paths.push_back(path);
}

bool CTempFileList::Remove(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_paths.begin(), m_paths.end(), path);
    if (it == m_paths.end())
        return false;
    m_paths.erase(it);
    return true;
}

std::vector<std::string> CTempFileList::TakeAll()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_paths, {});
}

CTempFileList& TempFileList()
{
    static CTempFileList list;
    // Registered after the list was built, so the sweep runs before the
    // list's own destructor.
    static const bool swept = [] {
        g_owner.store(getpid());
        g_list.store(&list);
        std::atexit(DeleteTempFiles);
        return true;
    }();
    (void)swept;
    return list;
}

bool MakeTempFilePath(CTempFileList& list, std::string& out)
{
    std::string folder = shell::TempFolder();
    // A missing or read-only folder would only fail later, in the decoder,
    // with a less useful error; and a path must never be made from nothing.
    if (!IsWritableFolder(folder))
        return false;
    auto uuid = shell::NewUuidString();
    if (!uuid)
        return false;

    std::string name = TempFileTag() + "-" + *uuid + kWavExtension;
    std::string path = (std::filesystem::path(folder) / name).string();
    list.Add(path);
    out = std::move(path);
    return true;
}

void AddTempFile(CTempFileList& list, const std::string& path)
{
    list.Add(path);
}

bool ForgetTempFile(CTempFileList& list, const std::string& path)
{
    return list.Remove(path);
}

bool DeleteTempFile(CTempFileList& list, const std::string& path)
{
    if (!list.Remove(path))
        return false;
    unlink(path.c_str());
    return true;
}

void DeleteTempFiles()
{
    CTempFileList* list = g_list.load();
    if (!list || getpid() != g_owner.load())
        return;
    for (const std::string& path : list->TakeAll())
        unlink(path.c_str());
}

bool CTempFile::Make()
{
    Reset();
    return MakeTempFilePath(TempFileList(), m_path);
}

void CTempFile::Reset()
{
    if (!m_path.empty())
        DeleteTempFile(TempFileList(), m_path);
    m_path.clear();
}
