#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Why a file could not be converted: one reason from a fixed list, whose
// text is what the user reads after "Failed: ". Every layer reports its
// failures as a Reason (the decode graph, the encoder, the output and
// temporary files, the tags); the texts are written once, in Failure.cpp,
// and errno becomes a reason only through ReasonForErrno.
namespace failure
{
enum class Reason
{
    // The source and its decode.
    NotAMediaFile,
    FileEndsTooEarly,
    DamagedFile,
    NoAudioStream,
    UnsupportedAudioFormat,
    // A sample rate or channel count no real recording has.
    UnusualAudioFormat,
    CannotReadFile,
    // A folder given or found whose entries cannot be listed.
    CannotReadFolder,
    FileNotFound,
    // What stands at a path instead of a file (ReasonForFileType).
    IsAFolder,
    IsAPipe,
    IsADevice,
    IsASocket,
    NotARegularFile,
    // Past the length a path may have (PATH_MAX), where nothing opens.
    PathTooLong,
    EmptyFile,
    NoDecoderAvailable,
    NoWavWriterAvailable,
    CannotPlayStream,
    NothingTakesStream,
    CannotOpenFile,
    CannotRenderPin,
    PinsAgreeOnNoType,
    NothingToDecode,
    CannotDecode,
    CannotStartDecode,
    DecodeDidNotFinish,
    // The source's size, time or identity differ after its decode.
    SourceChangedWhileRead,
    // The temporary WAV file.
    CannotMakeTempFile,
    CannotWriteTempFile,
    CannotWriteTempFolder,
    TempFileExists,
    TempFileTooLarge,
    NoTempFileName,
    NoAudioDecoded,
    CannotReadDecodedAudio,
    UnusableDecodedFormat,
    TempFolderNotFound,
    TempFolderNotWritable,
    // The source's known duration needs more than the temporary folder has.
    NotEnoughTempSpace,
    // Writing the temporary WAV file ran out of space.
    TempFolderFull,
    // The encoder.
    EncoderLibraryNotFound,
    EncoderLibraryIncomplete,
    EncoderLibraryUnusable,
    BitrateNotSupported,
    EncoderCannotTakeAudio,
    EncoderRefusedAudio,
    EncoderCouldNotFinish,
    EncoderCouldNotClose,
    CannotWriteInfoTag,
    // The output file.
    CannotWriteOutput,
    CannotCreateOutputFile,
    CannotCreateOutputFolder,
    OutputFolderNotFound,
    OutputFolderNotWritable,
    FolderHasOutputName,
    NoFreeOutputName,
    // A name the output's folder cannot hold (too long, or refused by its
    // file system).
    OutputNameCannotExist,
    CannotWriteTags,
    // The finished MP3 does not decode to the WAV's sample count.
    Mp3DidNotCheckOut,
    // Anywhere.
    DiskFull,
    OutOfMemory,
    // Stays the last of the list.
    UnexpectedError,
};

// The reason in the user's words, English, as a row keeps it after
// "Failed: "; the catalogues translate it where it is shown
// (res::ShownStatus). Never empty.
const char* Text(Reason reason);

// What a failed system call was doing, which decides what its errno means
// to a user: ENOENT is "file not found" for a source, "output folder not
// found" for an output.
enum class Target
{
    Source,       // looking at, opening or reading the source file
    SourceFolder, // listing a folder given as a source, or one below it
    TempFile,     // creating or writing the temporary WAV file
    TempFolder,   // checking the temporary folder
    OutputFile,   // creating, writing or committing the output file
    OutputFolder, // checking the output folder
};

// The one place where errno becomes a reason.
Reason ReasonForErrno(int error, Target target);

// The one place where what stands at a source's path, when it is not a
// regular file (st_mode), becomes a reason: a folder, a pipe, a device, a
// socket, anything else.
Reason ReasonForFileType(mode_t mode);

// Where in a file's conversion a failure happened; `vornal-convert
// --verbose` says it beside the reason.
enum class Stage
{
    Check,  // the batch's check before anything is decoded, and the check
            // of each finished MP3 against its WAV
    Output, // claiming, creating or committing the output file
    Decode, // the decode graph, into the temporary WAV file
    Encode, // the encoder, into the output file
    Tags,   // copying the source's tags into the output
};

const char* StageName(Stage stage);
}

// One file's failure: the value every step of a conversion returns.
struct FileFailure
{
    failure::Stage stage = failure::Stage::Check;
    failure::Reason reason = failure::Reason::UnexpectedError;

    const char* Text() const { return failure::Text(reason); }
};

// What a step of a conversion returns: nothing when it succeeded.
using StepResult = std::optional<FileFailure>;
