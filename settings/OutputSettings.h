#pragma once

#include <string>

// The program's output settings: the MP3 bitrate, where output files go and
// the text added to output file names, kept in the user's settings file
// (see store::SettingsStore::DefaultPath()).
//
// There is no shared copy: every reader builds its own record, which loads
// the current settings when it is constructed, and reads the fields. Records
// share nothing, so they may be built on any thread, several at once.
//
// After loading, m_nBps > 0 and m_strPrefix is not empty; m_strSpecFolder is
// empty only when neither a stored folder nor the music folder exists.
class OutputSettings
{
public:
    // Loads the settings (see Load()).
    OutputSettings();

    // Reads the four values, putting the defaults in place of values that are
    // absent, stored with another type, or unusable. Never writes: a missing
    // or damaged settings file stays as it is until Save(). Returns false when
    // the settings file exists but is damaged or unreadable (the fields then
    // hold the defaults), true otherwise.
    bool Load();

    // Writes all four fields, atomically. Returns false when the settings
    // file could not be written; it is then unchanged.
    bool Save();

    // MP3 bitrate in kbit/s ("bps"); 128 when absent, 0 or negative.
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
    // 1: outputs get the source's tags and pictures ("CopyTags"); 0 when
    // absent.
    int m_nCopyTags = 0;
};
