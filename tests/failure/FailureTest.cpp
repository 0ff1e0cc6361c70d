// The list of failure reasons: every reason reads as words of its own, and
// errno becomes the reason that fits what the failed call was doing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "platform/failure/Failure.h"

namespace failure
{
// A failed expectation shows the reason's text.
void PrintTo(Reason reason, std::ostream* out)
{
    *out << '"' << Text(reason) << '"';
}
}

namespace
{
using failure::Reason;
using failure::Target;

// Walks the reasons by number and keeps each text in a map with the first reason that uses it. The
// walk relies on the enumerators counting up from 0 without gaps.
TEST(FailureReason, EveryReasonHasATextOfItsOwn)
{
    // UnexpectedError is the last reason of the list.
    std::map<std::string, int> reasonOfText;
    // The bound is inclusive, so UnexpectedError itself is checked. A reason placed after it would
    // be left out.
    for (int i = 0; i <= static_cast<int>(Reason::UnexpectedError); ++i)
    {
        const std::string text = failure::Text(static_cast<Reason>(i));
        // The trace gives the reason's number, as its text may be the very thing that is empty or
        // shared.
        SCOPED_TRACE(i);
        EXPECT_FALSE(text.empty());
        // emplace leaves an existing entry alone: on a repeated text, added is false and first
        // points at the earlier reason. If reasons 3 and 7 read the same, the failure appears
        // under trace 7 and names 3.
        const auto [first, added] = reasonOfText.emplace(text, i);
        EXPECT_TRUE(added) << "\"" << text << "\" is also the text of reason " << first->second;
    }
}

// One reason per meaning: each reason says what it means here, in terms of
// what failed and how, and no two reasons mean the same. A reason added
// beside one of the same meaning (a second "not a regular file") fails this,
// and so does a reason that is missing from the table.
TEST(FailureReason, EveryMeaningHasOneReason)
{
    // Two meanings count as different as soon as their strings differ, so a new line has to use
    // the wording of the lines already here: what failed before the colon, how it failed after it.
    // List a reason once, because a std::map keeps only the first of two entries with the same
    // key.
    const std::map<Reason, std::string> meaning = {
        {Reason::NotAMediaFile, "source: no container format recognised"},
        {Reason::FileEndsTooEarly, "source: cut short"},
        {Reason::DamagedFile, "source: its packets do not decode"},
        {Reason::NoAudioStream, "source: holds no audio"},
        {Reason::UnsupportedAudioFormat, "source: its audio codec has no decoder"},
        {Reason::UnusualAudioFormat, "source: sample rate or channels out of range"},
        {Reason::CannotReadFile, "source: cannot be opened or read"},
        {Reason::CannotReadFolder, "source folder: cannot be listed"},
        {Reason::FileNotFound, "source: nothing at its path"},
        {Reason::IsAFolder, "source: a folder at its path"},
        {Reason::IsAPipe, "source: a pipe at its path"},
        {Reason::IsADevice, "source: a device at its path"},
        {Reason::IsASocket, "source: a socket at its path"},
        {Reason::NotARegularFile, "source: another kind of non-file at its path"},
        {Reason::PathTooLong, "source: its path is past what can be opened"},
        {Reason::EmptyFile, "source: no bytes"},
        {Reason::NoDecoderAvailable, "graph: no decoder filter for the stream"},
        {Reason::NoWavWriterAvailable, "graph: no WAV writer filter"},
        {Reason::CannotPlayStream, "graph: the stream cannot be rendered"},
        {Reason::NothingTakesStream, "graph: no filter accepts the stream"},
        {Reason::CannotOpenFile, "graph: the source filter cannot open the file"},
        {Reason::CannotRenderPin, "graph: an output pin cannot be connected"},
        {Reason::PinsAgreeOnNoType, "graph: two pins share no media type"},
        {Reason::NothingToDecode, "graph: no source to stream"},
        {Reason::CannotDecode, "decode: failed without a reason of its own"},
        {Reason::CannotStartDecode, "decode: the run does not start"},
        {Reason::DecodeDidNotFinish, "decode: ended before the end of the stream"},
        {Reason::SourceChangedWhileRead, "source: changed during its decode"},
        {Reason::CannotMakeTempFile, "temporary file: no name could be made for it"},
        {Reason::CannotWriteTempFile, "temporary file: a write failed"},
        {Reason::CannotWriteTempFolder, "temporary folder: refuses new files"},
        {Reason::TempFileExists, "temporary file: something at its name"},
        {Reason::TempFileTooLarge, "temporary file: over the file system's size limit"},
        {Reason::NoTempFileName, "graph: the WAV writer was given no file name"},
        {Reason::NoAudioDecoded, "temporary file: holds no samples"},
        {Reason::CannotReadDecodedAudio, "temporary file: cannot be read back"},
        {Reason::UnusableDecodedFormat, "temporary file: a sample format the encoder cannot take"},
        {Reason::TempFolderNotFound, "temporary folder: missing"},
        {Reason::TempFolderNotWritable, "temporary folder: cannot be written"},
        {Reason::NotEnoughTempSpace, "temporary folder: too small for the decode"},
        {Reason::TempFolderFull, "temporary folder: ran out of space during the decode"},
        {Reason::EncoderLibraryNotFound, "encoder library: missing"},
        {Reason::EncoderLibraryIncomplete, "encoder library: lacks an entry point"},
        {Reason::EncoderLibraryUnusable, "encoder library: does not load"},
        {Reason::BitrateNotSupported, "encoder: refuses the bitrate"},
        {Reason::EncoderCannotTakeAudio, "encoder: refuses the stream's format"},
        {Reason::EncoderRefusedAudio, "encoder: fails on samples"},
        {Reason::EncoderCouldNotFinish, "encoder: fails to flush"},
        {Reason::EncoderCouldNotClose, "encoder: fails to close"},
        {Reason::CannotWriteInfoTag, "output: its info frame cannot be written"},
        {Reason::CannotWriteOutput, "output: a write or its commit failed"},
        {Reason::CannotCreateOutputFile, "output: cannot be created"},
        {Reason::CannotCreateOutputFolder, "output folder: cannot be created"},
        {Reason::OutputFolderNotFound, "output folder: missing"},
        {Reason::OutputFolderNotWritable, "output folder: cannot be written"},
        {Reason::FolderHasOutputName, "output: a folder at its name"},
        {Reason::NoFreeOutputName, "output: every numbered name taken"},
        {Reason::OutputNameCannotExist, "output: its name cannot exist in its folder"},
        {Reason::CannotWriteTags, "output: its tags cannot be written"},
        {Reason::Mp3DidNotCheckOut, "output: decodes to another length"},
        {Reason::DiskFull, "any: no space left"},
        {Reason::OutOfMemory, "any: no memory left"},
        {Reason::UnexpectedError, "any: none of the above"},
    };
    // The table turned round, filled as the reasons are checked, so that a meaning used before
    // shows up as a key already taken.
    std::map<std::string, Reason> reasonOfMeaning;
    // Runs over the reasons and not over the table, which is how a reason without a line in the
    // table gets noticed.
    for (int i = 0; i <= static_cast<int>(Reason::UnexpectedError); ++i)
    {
        const auto reason = static_cast<Reason>(i);
        SCOPED_TRACE(failure::Text(reason));
        const auto found = meaning.find(reason);
        // Fatal, because the next step dereferences found, which is end() for a reason that is not
        // in the table.
        ASSERT_NE(found, meaning.end()) << "no meaning given";
        const auto [first, added] = reasonOfMeaning.emplace(found->second, reason);
        // The message names the earlier reason of this meaning and the trace names the current
        // one, so one failure shows both sides of the clash.
        EXPECT_TRUE(added) << "means \"" << found->second << "\" as \"" << failure::Text(first->second) << "\" does";
    }
    // Equal sizes mean that the loop has reached each line of the table. A line for a reason
    // numbered past UnexpectedError would leave the table larger than what the loop collected.
    EXPECT_EQ(meaning.size(), reasonOfMeaning.size());
}

// What stands at a source's path instead of a file: one reason each, the
// same wherever it is looked at.
TEST(FailureReason, WhatIsNotARegularFileIsNamed)
{
    // Each mode joins a file type with permission bits, as st_mode does, so the type has to be
    // picked out of the whole value. Character and block devices share one reason, and a symbolic
    // link, which has none of its own, falls to NotARegularFile.
    const struct
    {
        mode_t mode;
        Reason reason;
    } cases[] = {
        {S_IFDIR | 0755, Reason::IsAFolder},  {S_IFIFO | 0600, Reason::IsAPipe},
        {S_IFCHR | 0666, Reason::IsADevice},  {S_IFBLK | 0660, Reason::IsADevice},
        {S_IFSOCK | 0777, Reason::IsASocket}, {S_IFLNK | 0777, Reason::NotARegularFile},
    };
    // A failing mode is printed in octal, the base the permissions are written in: S_IFIFO | 0600
    // appears as 10600.
    for (const auto& c : cases)
        EXPECT_EQ(failure::ReasonForFileType(c.mode), c.reason) << std::oct << c.mode;
}

// One errno gives different reasons for different targets: ENOENT is FileNotFound for a source,
// CannotReadFolder for a source folder, CannotWriteTempFile for a temporary file and
// OutputFolderNotFound for an output file.
TEST(FailureReason, ErrnoMeansWhatTheFailedCallWasDoing)
{
    // Within a target several errors may share a reason: EACCES, EPERM and EROFS all mean
    // OutputFolderNotWritable for an output file, and ENOSPC and EDQUOT both mean TempFolderFull
    // for a temporary file. EIO takes a general reason of its target, such as CannotReadFile for a
    // source or CannotWriteOutput for an output file.
    const struct
    {
        Target target;
        // The error is passed as an argument, so no failing system call has to be provoked to try
        // a pair.
        int error;
        Reason reason;
    } cases[] = {
        {Target::Source, ENOENT, Reason::FileNotFound},
        {Target::Source, ENOTDIR, Reason::FileNotFound},
        {Target::Source, EISDIR, Reason::IsAFolder},
        {Target::Source, ELOOP, Reason::CannotReadFile},
        {Target::Source, EACCES, Reason::CannotReadFile},
        {Target::Source, EIO, Reason::CannotReadFile},
        {Target::Source, ENOMEM, Reason::OutOfMemory},

        {Target::SourceFolder, EACCES, Reason::CannotReadFolder},
        {Target::SourceFolder, ENOENT, Reason::CannotReadFolder},
        {Target::SourceFolder, ENOMEM, Reason::OutOfMemory},

        {Target::TempFile, ENOSPC, Reason::TempFolderFull},
        {Target::TempFile, EDQUOT, Reason::TempFolderFull},
        {Target::TempFile, EACCES, Reason::CannotWriteTempFolder},
        {Target::TempFile, EROFS, Reason::CannotWriteTempFolder},
        {Target::TempFile, EEXIST, Reason::TempFileExists},
        {Target::TempFile, EFBIG, Reason::TempFileTooLarge},
        {Target::TempFile, EIO, Reason::CannotWriteTempFile},
        {Target::TempFile, ENOENT, Reason::CannotWriteTempFile},

        {Target::TempFolder, ENOENT, Reason::TempFolderNotFound},
        {Target::TempFolder, ENOTDIR, Reason::TempFolderNotFound},
        {Target::TempFolder, EACCES, Reason::TempFolderNotWritable},
        {Target::TempFolder, EROFS, Reason::TempFolderNotWritable},
        {Target::TempFolder, ENOSPC, Reason::TempFolderFull},

        {Target::OutputFile, ENOENT, Reason::OutputFolderNotFound},
        {Target::OutputFile, ENOTDIR, Reason::OutputFolderNotFound},
        {Target::OutputFile, EACCES, Reason::OutputFolderNotWritable},
        {Target::OutputFile, EPERM, Reason::OutputFolderNotWritable},
        {Target::OutputFile, EROFS, Reason::OutputFolderNotWritable},
        {Target::OutputFile, EISDIR, Reason::FolderHasOutputName},
        {Target::OutputFile, ENOTEMPTY, Reason::FolderHasOutputName},
        {Target::OutputFile, EDQUOT, Reason::DiskFull},
        {Target::OutputFile, EIO, Reason::CannotWriteOutput},

        {Target::OutputFolder, ENOENT, Reason::OutputFolderNotFound},
        {Target::OutputFolder, EACCES, Reason::OutputFolderNotWritable},
        {Target::OutputFolder, EIO, Reason::OutputFolderNotWritable},
        {Target::OutputFolder, ENOSPC, Reason::DiskFull},
        {Target::OutputFolder, ENOMEM, Reason::OutOfMemory},
    };
    for (const auto& c : cases)
    {
        // The target is traced as its number in the enumeration and the error in the system's
        // words, which together find the failing row. The reasons need no trace, since PrintTo
        // shows their text.
        SCOPED_TRACE(std::string("target ") + std::to_string(static_cast<int>(c.target)) + ", " +
                     std::strerror(c.error));
        EXPECT_EQ(failure::ReasonForErrno(c.error, c.target), c.reason);
    }
}
}
