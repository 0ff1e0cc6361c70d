#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure/Failure.h"

class OutputSettings;

// Where the MP3 made from a source file goes. Paths are UTF-8, '/' is the
// only separator.
//
// The source splits into its folder (up to and including the last '/'), its
// file name and its extension (from the last '.' after the folder). The
// output always has the extension ".mp3":
//   - m_nFolderChoose == 0: beside the source, the prefix appended to the
//     file name: /music/song.wma -> /music/song_out.mp3
//   - otherwise: in m_strSpecFolder, the file name unchanged:
//     /music/song.wma -> /converted/song.mp3. An empty specific folder means
//     beside the source, as above, never the current folder.
// An output that would be its own source (an MP3 source and the specific
// folder is its own folder) gets the prefix too, so no source is overwritten
// by its own output.
//
// subfolder: where the source lies below a folder the user added whole
// ("Artist/Album"); in the specific folder the output goes into the same
// subfolder (/converted/Artist/Album/song.mp3). Beside the source it plays no
// part. Pieces that would lead out of the specific folder ("..", "/") are
// dropped.
//
// Creates no folder and no file; never fails. Any thread may call it.
std::string MakeOutputFilePath(const std::string& source, const OutputSettings& settings,
                               const std::string& subfolder = {});

// Creates the folders above outputPath that do not exist yet, as a
// subfolder kept from an added folder needs them. Nothing when they are
// there; Reason::CannotCreateOutputFolder when they cannot be made.
std::optional<failure::Reason> CreateOutputFolder(const std::string& outputPath);

// The pieces of a path as MakeOutputFilePath splits it. Exposed for the
// commands that open output folders and for tests.
struct SplitPath
{
    std::string folder; // "" or ending in '/'
    std::string name;
    std::string extension; // "" or beginning with '.'
};
SplitPath SplitSourcePath(const std::string& path);

// The pieces of a path between its '/' separators, in order, empty pieces
// included: "/a//b/" gives "", "a", "", "b", "". Never empty.
std::vector<std::string> PathPieces(const std::string& path);

// The output paths of one batch. Two files of a batch may map to the same
// output (a.wma and a.mp3 beside each other both give a_out.mp3), and an
// output may fall on another source of the batch. Claim() keeps them apart:
// the first file gets its path, later ones a numbered name
// ("a_out (2).mp3", "a_out (3).mp3", ...).
//
// Paths are compared as the kernel resolves them, never lexically: a path is
// known by the identity (device and inode) of its folder plus its file name,
// the name compared without case where the folder's file system ignores case
// (FAT, exFAT, NTFS, SMB, casefolded ext4), and, where it exists, by the
// identity of the file it names. So two names of one file (a symlinked
// folder, "..", another case on a FAT memory card) never meet.
//
// Never taken by an output, whatever the replace choice: a source of the
// batch, an output claimed before, an output written (MarkWritten). With
// `replaceExisting` false, also anything already at the path (file, folder,
// link, dangling link); with it true, an unrelated existing file may be
// claimed, and is replaced when the output is committed.
//
// The controller builds one for each batch, from the list's sources, and
// claims each file's output when it computes it. Any thread may call it.
class CBatchOutputPaths
{
public:
    explicit CBatchOutputPaths(const std::vector<std::string>& sources, bool replaceExisting = false);

    // Returns `wanted`, or the first numbered name that is free, and records
    // it as taken for the rest of the batch.
    std::string Claim(const std::string& wanted);

    // Records a committed output's file identity, so later claims that reach
    // it under another name are numbered.
    void MarkWritten(const std::string& path);

    // A path as this class compares it: the folder's device and inode and the
    // file name (case-folded where the folder ignores case). For a path whose
    // folder cannot be reached, the path itself stands in for it.
    struct EntryKey
    {
        dev_t folderDevice = 0;
        ino_t folderInode = 0;
        std::string name;
        auto operator<=>(const EntryKey&) const = default;
    };

private:
    bool IsTaken(const std::string& path) const;

    const bool m_bReplaceExisting;
    mutable std::mutex m_mutex;
    std::set<EntryKey> m_takenEntries;                // sources and claims
    std::set<std::pair<dev_t, ino_t>> m_sourceFiles;  // sources that exist
    std::set<std::pair<dev_t, ino_t>> m_writtenFiles; // committed outputs
};
