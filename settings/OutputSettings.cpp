#include "settings/OutputSettings.h"

#include "res/Gettext.h"

#include "platform/shell/UserFolders.h"
#include "platform/store/SettingsStore.h"

#include <mutex>

namespace
{
constexpr char kBps[] = "bps";
constexpr char kFolderChoose[] = "FolderChoose";
constexpr char kSpecFolder[] = "SpecFolder";
constexpr char kPrefix[] = "Prefix";
constexpr char kExistingFiles[] = "ExistingFiles";
// The older switch that ExistingFiles took over: 1 was "replace".
constexpr char kOldReplaceExisting[] = "ReplaceExisting";
constexpr char kCopyTags[] = "CopyTags";
constexpr char kKeepDates[] = "KeepDates";
constexpr char kPortableNames[] = "PortableNames";
constexpr char kCheckOutputs[] = "CheckOutputs";
constexpr char kEncodeThreads[] = "EncodeThreads";

constexpr int kDefaultBps = 128;
// Before the settings were ever saved, outputs go into the specific folder
// (the music folder), as they always have on a first run.
constexpr int kDefaultFolderChoose = 1;
constexpr char kDefaultPrefix[] = "_out";

// A folder may have been stored by hand as an expandable text; it is taken
// as written, references and all.
std::string ReadTextValue(const store::SettingsStore& store, const std::string& name)
{
    if (auto text = store.GetText(name))
        return *text;
    if (auto text = store.GetExpandableText(name))
        return *text;
    return {};
}

// C0 controls, DEL, and the C1 controls as UTF-8 encodes them (C2 80 to C2
// 9F): none of them belongs in a file name, and a newline or an escape
// sequence in a path shown on a terminal or in a list row can mislead.
bool HasControlCharacter(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

// A switch stored as anything but 0 or 1 was not written by us; it reads as
// its default.
int ReadSwitch(const store::SettingsStore& store, const std::string& name, int defaultValue = 0)
{
    auto value = store.GetNumber(name);
    return (value && (*value == 0 || *value == 1)) ? *value : defaultValue;
}

// Saves from several records in one process would otherwise race between
// reading the file and replacing it, and one could drop the other's values.
std::mutex& SaveMutex()
{
    static std::mutex mutex;
    return mutex;
}
}

OutputSettings::OutputSettings()
    : m_nBps(kDefaultBps), m_nFolderChoose(kDefaultFolderChoose), m_nExistingFiles(kKeepExisting), m_nCopyTags(0),
      m_nKeepDates(0), m_nPortableNames(0), m_nCheckOutputs(1), m_nEncodeThreads(0)
{
    Load();
}

OutputSettings::OutputSettings(const std::string& specFolder)
    : m_nBps(kDefaultBps), m_nFolderChoose(kDefaultFolderChoose), m_nExistingFiles(kKeepExisting), m_nCopyTags(0),
      m_nKeepDates(0), m_nPortableNames(0), m_nCheckOutputs(1), m_nEncodeThreads(0), m_givenSpecFolder(specFolder)
{
    Load();
}

bool OutputSettings::Load()
{
    store::SettingsStore store(store::SettingsStore::DefaultPath());
    store::ReadResult result = store.Read();

    auto bps = store.GetNumber(kBps);
    m_nBps = (bps && *bps >= kMinBps && *bps <= kMaxBps) ? *bps : kDefaultBps;

    m_nFolderChoose = store.GetNumber(kFolderChoose).value_or(kDefaultFolderChoose);

    m_strSpecFolder = m_givenSpecFolder ? *m_givenSpecFolder : ReadTextValue(store, kSpecFolder);
    if (!m_givenSpecFolder && (m_strSpecFolder.empty() || CheckSpecFolder(m_strSpecFolder)))
        m_strSpecFolder = shell::MusicFolder();

    m_strPrefix = ReadTextValue(store, kPrefix);
    if (m_strPrefix.empty() || CheckPrefix(m_strPrefix))
        m_strPrefix = kDefaultPrefix;

    if (auto existing = store.GetNumber(kExistingFiles))
        m_nExistingFiles = *existing >= kKeepExisting && *existing <= kSkipUpToDate ? *existing : kKeepExisting;
    else
        m_nExistingFiles = ReadSwitch(store, kOldReplaceExisting) == 1 ? kReplaceExisting : kKeepExisting;
    m_nCopyTags = ReadSwitch(store, kCopyTags);
    m_nKeepDates = ReadSwitch(store, kKeepDates);
    m_nPortableNames = ReadSwitch(store, kPortableNames);
    m_nCheckOutputs = ReadSwitch(store, kCheckOutputs, 1);

    auto threads = store.GetNumber(kEncodeThreads);
    m_nEncodeThreads = (threads && *threads > 0 && *threads <= kMaxEncodeThreads) ? *threads : 0;

    return result == store::ReadResult::Read || result == store::ReadResult::Absent;
}

std::optional<std::string> OutputSettings::CheckSpecFolder(const std::string& folder)
{
    if (folder.empty())
        return std::nullopt;
    if (HasControlCharacter(folder))
        return N_(
            "The output folder contains a control character (such as a line break or a tab).\n\n"
            "Please type the folder's name again.");
    if (folder.front() != '/')
        return N_("The output folder must be a full path, starting with \"/\".");
    return std::nullopt;
}

std::optional<std::string> OutputSettings::CheckPrefix(const std::string& prefix)
{
    if (HasControlCharacter(prefix))
        return N_(
            "The prefix name contains a control character (such as a line break or a tab).\n\n"
            "Please type the prefix name again.");
    if (prefix.find('/') != std::string::npos)
        return N_("The prefix name cannot contain \"/\": it becomes part of a file name.");
    return std::nullopt;
}

bool OutputSettings::Save()
{
    std::lock_guard lock(SaveMutex());
    store::SettingsStore store(store::SettingsStore::DefaultPath());
    // Values that this record does not know about stay in the file, also
    // the readable ones of a damaged file. A damaged file may hold values
    // worth more than the defaults it read as: it is kept aside, never
    // silently replaced.
    m_strDamagedKeptAs.clear();
    const store::ReadResult read = store.Read();
    if (read == store::ReadResult::Damaged || read == store::ReadResult::Unreadable)
    {
        auto aside = store.SetAside(".damaged");
        if (!aside)
            return false;
        m_strDamagedKeptAs = *aside;
    }
    store.SetNumber(kBps, m_nBps);
    store.SetNumber(kFolderChoose, m_nFolderChoose);
    store.SetText(kSpecFolder, m_strSpecFolder);
    store.SetText(kPrefix, m_strPrefix);
    store.Remove(kOldReplaceExisting);
    store.SetNumber(kExistingFiles, m_nExistingFiles);
    store.SetNumber(kCopyTags, m_nCopyTags);
    store.SetNumber(kKeepDates, m_nKeepDates);
    store.SetNumber(kPortableNames, m_nPortableNames);
    store.SetNumber(kCheckOutputs, m_nCheckOutputs);
    store.SetNumber(kEncodeThreads, m_nEncodeThreads);
    return store.Write();
}
