#include "platform/failure/Failure.h"

#include <cerrno>

namespace failure
{
const char* Text(Reason reason)
{
    switch (reason)
    {
    case Reason::NotAMediaFile:
        return "not a media file";
    case Reason::FileEndsTooEarly:
        return "file ends too early";
    case Reason::DamagedFile:
        return "damaged file";
    case Reason::NoAudioStream:
        return "no audio stream";
    case Reason::UnsupportedAudioFormat:
        return "unsupported audio format";
    case Reason::UnusualAudioFormat:
        return "unusual audio format";
    case Reason::CannotReadFile:
        return "cannot read the file";
    case Reason::FileNotFound:
        return "file not found";
    case Reason::NotAFile:
        return "not a file";
    case Reason::NotARegularFile:
        return "not a regular file";
    case Reason::IsAFolder:
        return "it is a folder, not a file";
    case Reason::IsAPipe:
        return "it is a pipe, not a file";
    case Reason::IsADevice:
        return "it is a device, not a file";
    case Reason::IsASocket:
        return "it is a socket, not a file";
    case Reason::IsNotARegularFile:
        return "it is not a regular file";
    case Reason::EmptyFile:
        return "empty file";
    case Reason::NoDecoderAvailable:
        return "no decoder available";
    case Reason::NoWavWriterAvailable:
        return "no WAV writer available";
    case Reason::CannotPlayStream:
        return "cannot play the stream";
    case Reason::NothingTakesStream:
        return "nothing in the graph takes the stream";
    case Reason::CannotOpenFile:
        return "cannot open the file";
    case Reason::CannotRenderPin:
        return "cannot render the pin";
    case Reason::PinsAgreeOnNoType:
        return "the two pins agree on no media type";
    case Reason::NothingToDecode:
        return "nothing to decode";
    case Reason::CannotDecode:
        return "cannot decode";
    case Reason::CannotStartDecode:
        return "cannot start the decode";
    case Reason::CannotStartDecoding:
        return "cannot start decoding";
    case Reason::DecodeDidNotFinish:
        return "the decode did not finish";
    case Reason::SourceChangedWhileRead:
        return "the file changed while it was read";
    case Reason::CannotMakeTempFile:
        return "cannot make a temporary file";
    case Reason::CannotWriteTempFile:
        return "cannot write temporary file";
    case Reason::CannotWriteTempFolder:
        return "cannot write the temporary folder";
    case Reason::TempFileExists:
        return "the temporary file exists already";
    case Reason::TempFileTooLarge:
        return "file too large for the temporary folder";
    case Reason::NoTempFileName:
        return "no file to write";
    case Reason::TooLongForWav:
        return "too long for a WAV file (more than 4 GiB)";
    case Reason::NoAudioDecoded:
        return "no audio decoded";
    case Reason::CannotReadDecodedAudio:
        return "cannot read the decoded audio";
    case Reason::UnusableDecodedFormat:
        return "decoded audio has an unusable format";
    case Reason::TempFolderNotFound:
        return "temporary folder not found";
    case Reason::TempFolderNotWritable:
        return "temporary folder cannot be written";
    case Reason::NotEnoughTempSpace:
        return "not enough space for the temporary file";
    case Reason::EncoderLibraryNotFound:
        return "encoder library not found";
    case Reason::EncoderLibraryIncomplete:
        return "encoder library is incomplete";
    case Reason::EncoderLibraryUnusable:
        return "encoder library is unusable";
    case Reason::BitrateNotSupported:
        return "bitrate not supported";
    case Reason::EncoderCannotTakeAudio:
        return "encoder cannot take this audio at this bitrate";
    case Reason::EncoderRefusedAudio:
        return "encoder refused the audio";
    case Reason::EncoderCouldNotFinish:
        return "encoder could not finish the file";
    case Reason::EncoderCouldNotClose:
        return "encoder could not close its stream";
    case Reason::CannotWriteInfoTag:
        return "cannot write the Info tag";
    case Reason::CannotWriteOutput:
        return "cannot write output";
    case Reason::CannotCreateOutputFile:
        return "cannot create output file";
    case Reason::CannotCreateOutputFolder:
        return "cannot create the output folder";
    case Reason::OutputFolderNotFound:
        return "output folder not found";
    case Reason::OutputFolderNotWritable:
        return "output folder cannot be written";
    case Reason::FolderHasOutputName:
        return "a folder has the output's name";
    case Reason::NoFreeOutputName:
        return "no free output name";
    case Reason::OutputNameCannotExist:
        return "the output's name cannot exist in its folder";
    case Reason::CannotWriteTags:
        return "cannot write the tags";
    case Reason::Mp3DidNotCheckOut:
        return "MP3 file did not check out";
    case Reason::DiskFull:
        return "disk full";
    case Reason::OutOfMemory:
        return "out of memory";
    case Reason::UnexpectedError:
        return "unexpected error";
    }
    return "unexpected error";
}

Reason ReasonForErrno(int error, Target target)
{
    if (error == ENOSPC || error == EDQUOT)
        return Reason::DiskFull;
    if (error == ENOMEM)
        return Reason::OutOfMemory;
    const bool missing = error == ENOENT || error == ENOTDIR;
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    switch (target)
    {
    case Target::Source:
        if (missing)
            return Reason::FileNotFound;
        return error == EISDIR ? Reason::NotAFile : Reason::CannotReadFile;
    case Target::TempFile:
        if (refused)
            return Reason::CannotWriteTempFolder;
        if (error == EEXIST)
            return Reason::TempFileExists;
        return error == EFBIG ? Reason::TempFileTooLarge : Reason::CannotWriteTempFile;
    case Target::TempFolder:
        return missing ? Reason::TempFolderNotFound : Reason::TempFolderNotWritable;
    case Target::OutputFile:
        if (missing)
            return Reason::OutputFolderNotFound;
        if (refused)
            return Reason::OutputFolderNotWritable;
        if (error == EISDIR || error == ENOTEMPTY)
            return Reason::FolderHasOutputName;
        return Reason::CannotWriteOutput;
    case Target::OutputFolder:
        return missing ? Reason::OutputFolderNotFound : Reason::OutputFolderNotWritable;
    }
    return Reason::UnexpectedError;
}

const char* StageName(Stage stage)
{
    switch (stage)
    {
    case Stage::Check:
        return "check";
    case Stage::Output:
        return "output";
    case Stage::Decode:
        return "decode";
    case Stage::Encode:
        return "encode";
    case Stage::Tags:
        return "tags";
    }
    return "check";
}
}
