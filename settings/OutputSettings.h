#pragma once

#include <optional>
#include <string>

// The program's output settings: the MP3 bitrate, where output files go, the
// text added to output file names, what happens to a file already at an
// output's name, whether tags are copied, dates kept, names made portable and
// outputs checked, and how many threads encode a file, kept in the user's
// settings file (see store::SettingsStore::DefaultPath()).
//
// There is no shared copy: every reader builds its own record, which loads
// the current settings when it is constructed, and reads the fields. Records
// share nothing, so they may be built on any thread, several at once.
//
// After loading, m_nBps > 0 and m_strPrefix is not empty; m_strSpecFolder is
// empty only when neither a stored folder nor the music folder exists. A
// stored folder or prefix that CheckSpecFolder() or CheckPrefix() refuses
// loads as its default, so that a hand-edited file cannot send outputs to a
// relative place or name them across folders.
class OutputSettings
{
public:
    // Loads the settings (see Load()).
    OutputSettings();
    // Loads the settings with specFolder in place of the stored folder; the
    // music folder is then neither looked up nor created.
    explicit OutputSettings(const std::string& specFolder);

    // Reads the values, putting the defaults in place of values that are
    // absent, stored with another type, or unusable. Never writes: a missing
    // or damaged settings file stays as it is until Save(). Returns false when
    // the settings file exists but is damaged or unreadable (the fields that
    // no readable line of it gives then hold the defaults), true otherwise.
    bool Load();

    // Why a folder or prefix typed by the user cannot be used, in words that
    // name the field; nothing when it can. An empty text passes: it stands
    // for the default. Neither holds a control character; the folder is
    // absolute; the prefix holds no "/", since it becomes part of a file name.
    static std::optional<std::string> CheckSpecFolder(const std::string& folder);
    static std::optional<std::string> CheckPrefix(const std::string& prefix);

    // Writes all fields, atomically. Returns false when the settings
    // file could not be written; it is then unchanged. A settings file that
    // could not be read is not lost: it is kept beside the new one as
    // "settings.damaged" ("settings.damaged.2" when an earlier one is there;
    // DamagedFileKeptAs() then names it), and when it
    // cannot be moved there nothing is saved. A link at the settings path
    // stays: the file it leads to is replaced.
    bool Save();

    // Where the last Save() kept a settings file it could not read; empty
    // when it found none.
    const std::string& DamagedFileKeptAs() const { return m_strDamagedKeptAs; }

    // Whether outputs go into m_strSpecFolder: a folder is chosen and named.
    // Otherwise (also when the folder is empty) each goes beside its source.
    bool OutputsToSpecFolder() const { return m_nFolderChoose != 0 && !m_strSpecFolder.empty(); }

    // MP3 bitrate in kbit/s ("bps"); 128 when absent or outside the MP3
    // bitrates (kMinBps to kMaxBps).
    int m_nBps;
    // 0: each output goes beside its source; any other value: into
    // m_strSpecFolder ("FolderChoose"); 1 when absent.
    int m_nFolderChoose;
    // The specific output folder, UTF-8 ("SpecFolder"); the music folder
    // when absent or empty.
    std::string m_strSpecFolder;
    // Appended to the file name of an output beside its source, UTF-8
    // ("Prefix"); "_out" when absent or empty.
    std::string m_strPrefix;
    // What happens to a file that is already at an output's path
    // ("ExistingFiles", one of ExistingFiles); kKeepExisting when absent or
    // out of range. A stored "ReplaceExisting" of 1 (the older switch) reads
    // as kReplaceExisting when "ExistingFiles" is absent; the next Save()
    // drops that key.
    int m_nExistingFiles;
    // 1: outputs carry the source's tags and cover picture; 0: outputs hold
    // no tag ("CopyTags"); 0 when absent or anything but 0 or 1.
    int m_nCopyTags;
    // 1: each output's modification time is its source's ("KeepDates"); 0
    // when absent or anything but 0 or 1.
    int m_nKeepDates;
    // 1: output names use only what memory cards and Windows accept, on any
    // file system ("PortableNames"); 0 when absent or anything but 0 or 1.
    int m_nPortableNames;
    // 1: each MP3 is decoded again after the encode and checked against the
    // source's length before it counts ("CheckOutputs"); 1 when absent or
    // anything but 0 or 1.
    int m_nCheckOutputs;
    // Threads that encode one file; 0 means one per online core
    // ("EncodeThreads"). Not on the settings sheet. 0 when absent, negative or
    // more than kMaxEncodeThreads.
    int m_nEncodeThreads;

    static constexpr int kMaxEncodeThreads = 1024;

    enum ExistingFiles : int
    {
        // Kept; the output takes the next free numbered name.
        kKeepExisting = 0,
        // Replaced by the output, unless the same run wrote it.
        kReplaceExisting = 1,
        // Judged by the record each output keeps of its making: the source
        // is skipped when its up-to-date output is there, a stale output of
        // it is replaced; any other file is kept as with kKeepExisting (see
        // CBatchOutputPaths).
        kSkipUpToDate = 2,
    };
    static constexpr int kMinBps = 8;
    static constexpr int kMaxBps = 320;

private:
    std::string m_strDamagedKeptAs;
    // The folder given at construction, which Load() puts in place of the
    // stored one.
    std::optional<std::string> m_givenSpecFolder;
};
