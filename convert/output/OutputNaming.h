#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert/output/SourceRecord.h"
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
// The name fits into one file name (NAME_MAX, 255 bytes): a stem that is
// too long is cut at a UTF-8 character boundary before the prefix and the
// extension are added. A source whose stem is empty (".wma") gives "_".
//
// Where the output's folder lies on a file system of Windows-family devices
// (NeedsPortableNames), or settings.m_nPortableNames is 1, the stem, the
// prefix and the subfolders are made portable (PortableName).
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

// text cut at a UTF-8 character boundary to at most `bytes` bytes.
std::string CutToBytes(std::string text, std::size_t bytes);

// A file or folder name that memory cards and Windows accept: \ : * ? " < >
// | and control characters become "_", trailing dots and spaces go, and a
// reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any
// case, whatever follows its first dot) gets "_" appended. Never empty.
std::string PortableName(const std::string& name);

// Whether folder (or, while it does not exist, the nearest folder above it)
// lies on a file system that Windows-family devices read: FAT, exFAT, NTFS,
// SMB.
bool NeedsPortableNames(const std::string& folder);

// Why no file can have the output's name (empty, too long, refused by the
// folder's file system): Reason::OutputNameCannotExist. Nothing when it can.
// Creates nothing.
std::optional<failure::Reason> OutputNameProblem(const std::string& outputPath);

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
// ("a_out (2).mp3", "a_out (3).mp3", ...), the stem cut so that the
// numbered name fits into one file name.
//
// Paths are compared as the kernel resolves them, never lexically: a path is
// known by the identity (device and inode) of its folder plus its file name,
// the name compared after Unicode case folding where the folder's file system
// ignores case (FAT, exFAT, NTFS, SMB, in the kernel or through FUSE;
// casefolded ext4), and, where it exists, by the identity of the file it
// names. So two names of one file (a symlinked folder, "..", another case on
// a FAT memory card) never meet.
//
// Never taken by an output, whatever the choice for existing files: a source
// of the batch, an output claimed before, an output written (MarkWritten).
// `existingFiles` (OutputSettings::ExistingFiles) decides about anything
// else already at the path (file, folder, link, dangling link): kept
// (numbered past), replaced (a folder never), or, for kSkipUpToDate, judged
// by the record in the MP3s at the path and at its numbered names
// (JudgeExistingOutput): the source is skipped when one of them is its
// up-to-date output; else one of its stale outputs is replaced in place;
// else an earlier version's output at the unnumbered path is offered for
// adoption; anything else is kept, as with kKeepExisting.
//
// The controller builds one for each batch, from the list's sources, and
// claims each file's output when it computes it. Any thread may call it.
class CBatchOutputPaths
{
public:
    explicit CBatchOutputPaths(const std::vector<std::string>& sources, int existingFiles = 0);

    // Returns `wanted`, or the first numbered name that is free, and records
    // it as taken for the rest of the batch. Called again with the same
    // `wanted`, it gives the next free number.
    std::string Claim(const std::string& wanted);

    struct OutputClaim
    {
        std::string path;      // recorded as taken for the rest of the batch
        bool replace = false;  // the output replaces what is at path
        bool upToDate = false; // path holds source's up-to-date MP3: skip it
        // path holds what may be an earlier version's output of the source
        // (ExistingOutput::EarlierVersion): adopt it when it decodes to the
        // source's length, else take Claim(wanted).
        bool adopt = false;
    };
    // The claim of source's output, `wanted` being its unnumbered path;
    // `identity` is what the skip choice judges existing files by.
    OutputClaim ClaimFor(const std::string& wanted, const SourceIdentity& identity);

    // For the skip choice, at commit: the path (wanted or one of its numbered
    // names, none this batch claimed or wrote) of an up-to-date output of the
    // source that another run committed meanwhile.
    std::optional<std::string> FindUpToDate(const std::string& wanted, const SourceIdentity& identity) const;

    // Records a committed output's file identity, so later claims that reach
    // it under another name are numbered.
    void MarkWritten(const std::string& path);
    // Whether path names an output this batch has written (MarkWritten), by
    // the identity of the file it reaches: in a folder that ignores case
    // without our knowing, "song.mp3" may reach the "Song.mp3" just written.
    bool HoldsWrittenOutput(const std::string& path) const;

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
    bool IsTakenByBatch(const std::string& path) const;
    bool IsTaken(const std::string& path) const;
    std::string ClaimLocked(const std::string& wanted);
    // Calls judge(path, unnumbered) with wanted, when something is there,
    // and its numbered names up to the first that holds nothing, until it
    // returns true.
    template <class Judge>
    void ForEachExistingName(const std::string& wanted, Judge judge) const;

    const int m_nExistingFiles;
    mutable std::mutex m_mutex;
    std::set<EntryKey> m_takenEntries;                // sources and claims
    std::set<std::pair<dev_t, ino_t>> m_sourceFiles;  // sources that exist
    std::set<std::pair<dev_t, ino_t>> m_claimedFiles; // files at claimed paths
    std::set<std::pair<dev_t, ino_t>> m_writtenFiles; // committed outputs
};
