/*
 * Turns failure values into English texts and names, and system results (an errno, the type bits
 * of a file's mode) into a Reason. An errno is read together with the Target that was being used,
 * and the Reason that comes out becomes words only when Text is called, so callers can pass and
 * compare enum values without touching strings. The functions keep no state, and the pointers they
 * return are to string literals, which live as long as the program and must not be freed.
 */
#include "platform/failure/Failure.h"

#include <sys/stat.h>

#include <cerrno>

// Marks a reason for the catalogue; it is translated where it is shown
// (res::ShownStatus).
#define N_(text) text

namespace failure
{
// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a Reason added without a text. N_ expands to its argument, so the result is the untranslated
// English literal itself.
const char* Text(Reason reason)
{
    switch (reason)
    {
    case Reason::NotAMediaFile:
        return N_("not a media file");
    case Reason::FileEndsTooEarly:
        return N_("file ends too early");
    case Reason::DamagedFile:
        return N_("damaged file");
    case Reason::NoAudioStream:
        return N_("no audio stream");
    case Reason::UnsupportedAudioFormat:
        return N_("unsupported audio format");
    case Reason::UnusualAudioFormat:
        return N_("unusual audio format");
    case Reason::CannotReadFile:
        return N_("cannot read the file");
    case Reason::FileNotFound:
        return N_("file not found");
    case Reason::CannotReadFolder:
        return N_("cannot read the folder");
    case Reason::IsAFolder:
        return N_("it is a folder, not a file");
    case Reason::IsAPipe:
        return N_("it is a pipe, not a file");
    case Reason::IsADevice:
        return N_("it is a device, not a file");
    case Reason::IsASocket:
        return N_("it is a socket, not a file");
    case Reason::NotARegularFile:
        return N_("it is not a regular file");
    case Reason::PathTooLong:
        return N_("its path is too long to be opened");
    case Reason::EmptyFile:
        return N_("empty file");
    case Reason::NoDecoderAvailable:
        return N_("no decoder available");
    case Reason::NoWavWriterAvailable:
        return N_("no WAV writer available");
    case Reason::CannotPlayStream:
        return N_("cannot play the stream");
    case Reason::NothingTakesStream:
        return N_("nothing in the graph takes the stream");
    case Reason::CannotOpenFile:
        return N_("cannot open the file");
    case Reason::CannotRenderPin:
        return N_("cannot render the pin");
    case Reason::PinsAgreeOnNoType:
        return N_("the two pins agree on no media type");
    case Reason::NothingToDecode:
        return N_("nothing to decode");
    case Reason::CannotDecode:
        return N_("cannot decode");
    case Reason::CannotStartDecode:
        return N_("cannot start the decode");
    case Reason::DecodeDidNotFinish:
        return N_("the decode did not finish");
    case Reason::SourceChangedWhileRead:
        return N_("the file changed while it was read");
    case Reason::CannotMakeTempFile:
        return N_("cannot make a temporary file");
    case Reason::CannotWriteTempFile:
        return N_("cannot write temporary file");
    case Reason::CannotWriteTempFolder:
        return N_("cannot write the temporary folder");
    case Reason::TempFileExists:
        return N_("the temporary file exists already");
    case Reason::TempFileTooLarge:
        return N_("file too large for the temporary folder");
    case Reason::NoTempFileName:
        return N_("no file to write");
    case Reason::NoAudioDecoded:
        return N_("no audio decoded");
    case Reason::CannotReadDecodedAudio:
        return N_("cannot read the decoded audio");
    case Reason::UnusableDecodedFormat:
        return N_("decoded audio has an unusable format");
    case Reason::TempFolderNotFound:
        return N_("temporary folder not found");
    case Reason::TempFolderNotWritable:
        return N_("temporary folder cannot be written");
    case Reason::NotEnoughTempSpace:
        return N_("not enough space for the temporary file");
    case Reason::TempFolderFull:
        return N_("the temporary folder is full");
    case Reason::EncoderLibraryNotFound:
        return N_("encoder library not found");
    case Reason::EncoderLibraryIncomplete:
        return N_("encoder library is incomplete");
    case Reason::EncoderLibraryUnusable:
        return N_("encoder library is unusable");
    case Reason::BitrateNotSupported:
        return N_("bitrate not supported");
    case Reason::EncoderCannotTakeAudio:
        return N_("encoder cannot take this audio at this bitrate");
    case Reason::EncoderRefusedAudio:
        return N_("encoder refused the audio");
    case Reason::EncoderCouldNotFinish:
        return N_("encoder could not finish the file");
    case Reason::EncoderCouldNotClose:
        return N_("encoder could not close its stream");
    case Reason::CannotWriteInfoTag:
        return N_("cannot write the Info tag");
    case Reason::CannotWriteOutput:
        return N_("cannot write output");
    case Reason::CannotCreateOutputFile:
        return N_("cannot create output file");
    case Reason::CannotCreateOutputFolder:
        return N_("cannot create the output folder");
    case Reason::OutputFolderNotFound:
        return N_("output folder not found");
    case Reason::OutputFolderNotWritable:
        return N_("output folder cannot be written");
    case Reason::FolderHasOutputName:
        return N_("a folder has the output's name");
    case Reason::NoFreeOutputName:
        return N_("no free output name");
    case Reason::OutputNameCannotExist:
        return N_("the output's name cannot exist in its folder");
    case Reason::CannotWriteTags:
        return N_("cannot write the tags");
    case Reason::Mp3DidNotCheckOut:
        return N_("MP3 file did not check out");
    case Reason::DiskFull:
        return N_("disk full");
    case Reason::OutOfMemory:
        return N_("out of memory");
    case Reason::UnexpectedError:
        return N_("unexpected error");
    }
    // Reached only with a value that is none of the enumerators, such as one from a bad cast; the
    // caller still gets a text and not a null pointer.
    return N_("unexpected error");
}

// Lack of space and of memory is settled before the target's own cases; after that the target
// decides. An errno without a case of its own ends in the target's general reason: EIO gives
// CannotReadFile for a source and CannotWriteOutput for an output file.
Reason ReasonForErrno(int error, Target target)
{
    // A used-up quota (EDQUOT) counts as a full disk. ENOSPC gives TempFolderFull for TempFile and
    // TempFolder, and DiskFull for the other targets.
    if (error == ENOSPC || error == EDQUOT)
        return target == Target::TempFile || target == Target::TempFolder ? Reason::TempFolderFull : Reason::DiskFull;
    if (error == ENOMEM)
        return Reason::OutOfMemory;
    // ENOTDIR says that something used as a directory in the path is not one, so the path leads
    // nowhere, just as with ENOENT.
    const bool missing = error == ENOENT || error == ENOTDIR;
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    switch (target)
    {
    case Target::Source:
        if (missing)
            return Reason::FileNotFound;
        // A refused source (EACCES) has no reason of its own and ends as CannotReadFile.
        return error == EISDIR ? Reason::IsAFolder : Reason::CannotReadFile;
    case Target::SourceFolder:
        return Reason::CannotReadFolder;
    case Target::TempFile:
        // A refusal is put down to the folder, not the file. A missing path is not singled out
        // here and ends as CannotWriteTempFile.
        if (refused)
            return Reason::CannotWriteTempFolder;
        // An exclusive create (O_EXCL) reports EEXIST when the name is taken, as in
        // FileWriter::Start.
        if (error == EEXIST)
            return Reason::TempFileExists;
        return error == EFBIG ? Reason::TempFileTooLarge : Reason::CannotWriteTempFile;
    case Target::TempFolder:
        return missing ? Reason::TempFolderNotFound : Reason::TempFolderNotWritable;
    case Target::OutputFile:
        // An output file need not exist before it is created, so a path that is not found points
        // to its folder.
        if (missing)
            return Reason::OutputFolderNotFound;
        if (refused)
            return Reason::OutputFolderNotWritable;
        // Renaming a file onto a directory reports EISDIR.
        if (error == EISDIR || error == ENOTEMPTY)
            return Reason::FolderHasOutputName;
        return Reason::CannotWriteOutput;
    case Target::OutputFolder:
        // Whatever is not a missing path, EIO included, counts as not writable.
        return missing ? Reason::OutputFolderNotFound : Reason::OutputFolderNotWritable;
    }
    return Reason::UnexpectedError;
}

// The S_IS macros look at the type bits alone, so permissions do not matter: 040755 and 040000
// both give IsAFolder. Rule out a regular file before calling, since one would also fall through
// to NotARegularFile.
Reason ReasonForFileType(mode_t mode)
{
    if (S_ISDIR(mode))
        return Reason::IsAFolder;
    if (S_ISFIFO(mode))
        return Reason::IsAPipe;
    // Character and block devices share one reason.
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Reason::IsADevice;
    if (S_ISSOCK(mode))
        return Reason::IsASocket;
    return Reason::NotARegularFile;
}

// Returns the untranslated literal, as Text does.
const char* StageName(Stage stage)
{
    switch (stage)
    {
    case Stage::Check:
        // TRANSLATORS: the stages of a file's conversion (check, output,
        // decode, encode, tags), in --verbose's "failed at the %s stage".
        return N_("check");
    case Stage::Output:
        return N_("output");
    case Stage::Decode:
        return N_("decode");
    case Stage::Encode:
        return N_("encode");
    case Stage::Tags:
        return N_("tags");
    }
    // For a value outside the enumerators, the same stage that a default FileFailure carries.
    return N_("check");
}
}
