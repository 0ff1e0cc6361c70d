// The list of failure reasons: every reason reads as words of its own, and
// errno becomes the reason that fits what the failed call was doing.

#include <gtest/gtest.h>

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

TEST(FailureReason, EveryReasonHasATextOfItsOwn)
{
    // UnexpectedError is the last reason of the list.
    std::map<std::string, int> reasonOfText;
    for (int i = 0; i <= static_cast<int>(Reason::UnexpectedError); ++i)
    {
        const std::string text = failure::Text(static_cast<Reason>(i));
        SCOPED_TRACE(i);
        EXPECT_FALSE(text.empty());
        const auto [first, added] = reasonOfText.emplace(text, i);
        EXPECT_TRUE(added) << "\"" << text << "\" is also the text of reason " << first->second;
    }
}

TEST(FailureReason, ErrnoMeansWhatTheFailedCallWasDoing)
{
    const struct
    {
        Target target;
        int error;
        Reason reason;
    } cases[] = {
        {Target::Source, ENOENT, Reason::FileNotFound},
        {Target::Source, ENOTDIR, Reason::FileNotFound},
        {Target::Source, EISDIR, Reason::NotAFile},
        {Target::Source, EACCES, Reason::CannotReadFile},
        {Target::Source, EIO, Reason::CannotReadFile},
        {Target::Source, ENOMEM, Reason::OutOfMemory},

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
        SCOPED_TRACE(std::string("target ") + std::to_string(static_cast<int>(c.target)) + ", " +
                     std::strerror(c.error));
        EXPECT_EQ(failure::ReasonForErrno(c.error, c.target), c.reason);
    }
}
}
