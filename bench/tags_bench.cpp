// Copying tags, measured on hostile and mutated sources:
//
//   tags_bench [COUNT [SEED]]
//
// Memory: converts sources whose tags ask for much (17 compressed 16 MB
// pictures, a compressed 64 MB and a 300 MB title, a WMA whose attribute
// count says 65535) and a plainly tagged one, each with vornal-convert once
// without and once with --tags, and prints the peak memory (max RSS, as
// /usr/bin/time -v shows it) of each and their difference; the goal is less
// than 256 MB more with --tags.
//
// Mutations: makes COUNT (default 380) mutated copies of tagged sources of
// every kind (MP3 with ID3v2.4, ID3v2.3 with a compressed frame, APEv2 and
// ID3v1; FLAC; Ogg; M4A; WMA; WAV with an ID3 chunk), bytes overwritten in
// and around their tags from SEED (default 1), and converts each with and
// without --tags. Counts crashes, sanitizer reports, hangs (over 60 s), and
// outputs whose audio behind the tag differs from the untagged output. Run
// it on the sanitizer build to see the reports.

#include "bench/BenchSupport.h"

#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace
{
using namespace bench;

// What one child run left behind. A timeout leaves status at -1 and signal at 0, although the
// child then dies of SIGKILL, so a hang isn't also counted as a crash. A program that could not be
// started keeps all the defaults.
struct Finished
{
    int status = -1; // exit status; -1 when killed by a signal or timed out
    int signal = 0;  // the signal that ended it
    bool timedOut = false;
    long maxRssKb = 0;  // peak resident memory
    std::string errors; // what it wrote to stderr
};

// Runs a program with stdout thrown away and stderr caught, killed after
// timeoutSeconds.
Finished RunMeasured(const std::vector<std::string>& args, const fs::path& errFile, int timeoutSeconds = 60)
{
    Finished finished;
    const pid_t pid = Spawn(args, true, errFile);
    if (pid < 0)
        return finished;
    // The wait is a poll: WNOHANG returns at once while the child runs, which leaves room to check
    // the deadline between sleeps of 20 ms. wait4 rather than waitpid, because it also hands back
    // the resource usage of this one child; getrusage(RUSAGE_CHILDREN) would give the largest peak
    // of all children so far.
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    rusage usage = {};
    for (;;)
    {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (Clock::now() > deadline)
        {
            finished.timedOut = true;
            kill(pid, SIGKILL);
            // This wait blocks, as SIGKILL can't be ignored. It reaps the child and fills in its
            // usage, so a timed-out run still reports its peak memory.
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On Linux ru_maxrss counts in units of 1024 bytes.
    finished.maxRssKb = usage.ru_maxrss;
    if (!finished.timedOut && WIFEXITED(status))
        finished.status = WEXITSTATUS(status);
    if (!finished.timedOut && WIFSIGNALED(status))
        finished.signal = WTERMSIG(status);
    // Read only after the child has been reaped, so that the text is complete. It is kept in
    // memory because callers pass the same file for one run after another.
    const auto err = ReadAll(errFile);
    finished.errors.assign(err.begin(), err.end());
    return finished;
}

// Makes a two-second stereo tone. The codec options must stand between the input and the output
// name for ffmpeg to apply them to the output; the container follows from the file's extension.
bool MakeTone(const fs::path& file, const std::vector<std::string>& codec)
{
    std::vector<std::string> args = {FFMPEG_EXECUTABLE,
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=2",
                                     "-ac",
                                     "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file.string());
    return Run(args) == 0;
}

// Four bytes, highest first, as ID3v2.3 stores frame sizes: 4000 is 0x00000FA0 and gives 00 00 0F
// A0.
std::string BigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The size form of the ID3v2 tag header: seven bits in each of four bytes, with the top bit clear
// so that a size can't look like an MPEG sync. 300 = 2 * 128 + 44 gives 00 00 02 2C. Four bytes
// carry 28 bits, so sizes must stay below 256 MiB.
std::string SyncSafe(std::size_t size)
{
    std::string out(4, '\0');
    // Filled from the last byte backwards, since the lowest seven bits belong there.
    for (int i = 3; i >= 0; --i, size >>= 7)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0x7f);
    return out;
}

// A zlib-compressed ID3v2.3 frame of `size` bytes: head, then fill.
std::string CompressedFrame(const char* id, const std::string& head, std::size_t size, char fill)
{
    // Zeroed members make zlib use its default allocator. Level 1 is the fastest, and a run of one
    // repeated byte shrinks well even so.
    z_stream stream{};
    deflateInit(&stream, 1);
    std::string deflated;
    std::vector<char> chunk(1 << 20, fill);
    std::vector<Bytef> buffer(1 << 20);
    // size is the length after decompression and includes head, so it must not be less than
    // head.size(); the unsigned subtraction would wrap.
    std::size_t left = size - head.size();
    std::string in = head;
    for (bool last = false; !last;)
    {
        // The fill goes through in pieces of at most 1 MiB, so a 300 MB frame never exists
        // uncompressed in this process. The first piece also carries head.
        const std::size_t n = std::min(left, chunk.size());
        in.append(chunk.data(), n);
        left -= n;
        last = left == 0;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(in.size());
        do
        {
            // A full output buffer means deflate may hold more, so it is called again until it
            // leaves room. By then it has taken all of the input, and in can be cleared for the
            // next piece. Z_FINISH on the last piece writes the end of the stream.
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            deflated.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        in.clear();
    }
    deflateEnd(&stream);
    // A compressed v2.3 frame begins its data with the decompressed size, and the size in the
    // frame header counts those four bytes too. The 0x80 in the second flag byte marks
    // compression. The flags need an explicit length, because a string built from the bare literal
    // would end at its leading zero.
    const std::string data = BigEndian(static_cast<std::uint32_t>(size)) + deflated;
    return id + BigEndian(static_cast<std::uint32_t>(data.size())) + std::string("\x00\x80", 2) + data;
}

// The same frame layout with both flag bytes zero. The data must bring its own leading text
// encoding byte.
std::string PlainFrame(const char* id, const std::string& data)
{
    return id + BigEndian(static_cast<std::uint32_t>(data.size())) + std::string(2, '\0') + data;
}

// An MP3 whose ID3v2.3 tag is the given body.
bool MakeId3Mp3(const fs::path& file, const std::string& body)
{
    // ffmpeg is told to write no ID3v2 tag here, so the handmade one put in front of the audio is
    // the only one at the start of the file.
    const fs::path plain = file.string() + ".plain.mp3";
    if (!MakeTone(plain, {"-c:a", "libmp3lame", "-id3v2_version", "0"}))
        return false;
    std::ofstream out(file, std::ios::binary);
    // Version 3, revision 0, no flags. The size that follows leaves out these ten header bytes.
    out << "ID3" << std::string("\x03\x00\x00", 3) << SyncSafe(body.size()) << body;
    const auto audio = ReadAll(plain);
    out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
    fs::remove(plain);
    return static_cast<bool>(out);
}

// A PNG signature followed by repeatable noise, not an image that decodes. Noise hardly
// compresses, and the same seed gives the same bytes.
TagLib::ByteVector Picture(std::size_t size, std::uint32_t seed)
{
    TagLib::ByteVector data("\x89PNG\r\n\x1a\n", 8);
    while (data.size() < size)
    {
        // The byte is taken from bits 16 to 23, since the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1103515245u + 12345u;
        data.append(static_cast<char>(seed >> 16));
    }
    return data;
}

void AddApic(TagLib::ID3v2::Tag* tag, const TagLib::ByteVector& data)
{
    auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setMimeType("image/png");
    picture->setPicture(data);
    // The tag owns the frame from here on and deletes it.
    tag->addFrame(picture);
}

// Sets the same fields through TagLib's format-independent names, whatever the file type. Two
// fields have two values and the track number has a total, so more than plain single strings gets
// copied. Nothing reaches the disk until the caller saves.
void FillProperties(TagLib::File& file)
{
    TagLib::PropertyMap map;
    map.insert("TITLE", TagLib::StringList("Title"));
    map.insert("ARTIST", TagLib::StringList("One").append("Two"));
    map.insert("ALBUM", TagLib::StringList("Album"));
    map.insert("TRACKNUMBER", TagLib::StringList("3/9"));
    map.insert("DATE", TagLib::StringList("1999-04-05"));
    map.insert("COMMENT", TagLib::StringList("first").append("second"));
    map.insert("LYRICS", TagLib::StringList("la la"));
    map.insert("REPLAYGAIN_TRACK_GAIN", TagLib::StringList("-5.0 dB"));
    map.insert("MUSICBRAINZ_ALBUMID", TagLib::StringList("abc"));
    map.insert("ARTISTSORT", TagLib::StringList("One"));
    file.setProperties(map);
}

// Tagged sources of every kind, made in dir; their paths.
std::vector<fs::path> MakeTaggedSources(const fs::path& dir)
{
    // Each source has its own block, so its TagLib file is closed before the next is made.
    // MutationRun picks its bases by index from this list, so changing the order changes what a
    // given seed produces.
    std::vector<fs::path> sources;
    const TagLib::ByteVector cover = Picture(20000, 7);
    {
        const fs::path file = dir / "v24.mp3";
        MakeTone(file, {"-c:a", "libmp3lame"});
        TagLib::MPEG::File mp3(file.c_str());
        FillProperties(mp3);
        AddApic(mp3.ID3v2Tag(true), cover);
        // Differs from the ID3v2 title, so the output shows which of the two tags was read.
        mp3.ID3v1Tag(true)->setTitle("v1");
        mp3.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "v23z.mp3";
        // The lengths are spelled out because the strings contain zero bytes. Each first zero is
        // the text encoding, Latin-1. The picture's head is encoding (1), MIME type (9), its end
        // (1), type 3 for front cover (1) and an empty description (1): 13 bytes, leaving 29987 of
        // fill.
        MakeId3Mp3(file, PlainFrame("TIT2", std::string("\0Plain", 6)) +
                             CompressedFrame("TPE1", std::string(1, '\0'), 4000, 'a') +
                             CompressedFrame("APIC", std::string("\0image/png\0\x03\0", 13), 30000, 'b'));
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "ape.mp3";
        MakeTone(file, {"-c:a", "libmp3lame", "-id3v2_version", "0"});
        TagLib::MPEG::File mp3(file.c_str());
        TagLib::APE::Tag* ape = mp3.APETag(true);
        ape->setTitle("Ape");
        ape->setArtist("Ape artist");
        // An APE cover item is a file name, a zero byte and then the image.
        ape->setData("Cover Art (Front)", TagLib::ByteVector("c.png\0", 6) + cover);
        // The album stands only in the ID3v1 tag, title and artist only in the APE tag, so neither
        // holds everything.
        mp3.ID3v1Tag(true)->setAlbum("v1 album");
        mp3.save(TagLib::MPEG::File::APE | TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers);
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "tagged.flac";
        MakeTone(file, {"-c:a", "flac"});
        TagLib::FLAC::File flac(file.c_str());
        FillProperties(flac);
        auto* picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/png");
        picture->setData(cover);
        // The file takes over the picture, as an ID3v2 tag does its frames.
        flac.addPicture(picture);
        flac.save();
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "tagged.ogg";
        MakeTone(file, {"-c:a", "libvorbis"});
        TagLib::Ogg::Vorbis::File ogg(file.c_str());
        FillProperties(ogg);
        ogg.save();
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "tagged.m4a";
        MakeTone(file, {"-c:a", "aac"});
        TagLib::MP4::File m4a(file.c_str());
        FillProperties(m4a);
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, cover));
        m4a.tag()->setItem("covr", covers);
        m4a.save();
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "tagged.wma";
        MakeTone(file, {"-c:a", "wmav2"});
        TagLib::ASF::File asf(file.c_str());
        FillProperties(asf);
        TagLib::ASF::Picture picture;
        picture.setType(TagLib::ASF::Picture::FrontCover);
        picture.setMimeType("image/png");
        picture.setPicture(cover);
        asf.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
        asf.save();
        sources.push_back(file);
    }
    {
        const fs::path file = dir / "tagged.wav";
        MakeTone(file, {"-c:a", "pcm_s16le"});
        TagLib::RIFF::WAV::File wav(file.c_str());
        FillProperties(wav);
        AddApic(wav.ID3v2Tag(), cover);
        wav.save();
        sources.push_back(file);
    }
    return sources;
}

std::vector<std::string> Convert(const char* argv0, const fs::path& folder, const fs::path& source, bool tags)
{
    std::vector<std::string> args = ConverterArgs(argv0, folder, {source.string()});
    // Both inserts go right behind the program name, ahead of the other arguments. The choice is
    // passed explicitly either way, so the comparison doesn't rest on the converter's default.
    args.insert(args.begin() + 1, tags ? "--tags" : "--no-tags");
    args.insert(args.begin() + 1, "--verbose");
    return args;
}

// The bytes after an ID3v2 tag (all of them when there is none).
std::vector<char> AfterTag(const std::vector<char>& file)
{
    if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3')
        return file;
    // The reverse of SyncSafe, plus the ten header bytes: size bytes 00 00 02 01 give 257, so the
    // audio starts at 267. The mask also removes the sign of char before the shifts. A size beyond
    // the end of the file is cut to it and yields an empty result.
    const std::size_t size = 10 + (std::size_t(file[6] & 0x7f) << 21 | std::size_t(file[7] & 0x7f) << 14 |
                                   std::size_t(file[8] & 0x7f) << 7 | std::size_t(file[9] & 0x7f));
    return {file.begin() + static_cast<std::ptrdiff_t>(std::min(size, file.size())), file.end()};
}

bool SanitizerReport(const std::string& errors)
{
    // Looks at the text because undefined behaviour reports, which contain "runtime error:", need
    // not change the exit status.
    return errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos;
}

// Builds files that are small on disk but large once unpacked, then converts each twice. The run
// without tags is the baseline, so the difference is what copying the tags costs. Returns 0 only
// if every conversion succeeded and the goal was met.
int MemoryRows(const char* argv0, const fs::path& dir)
{
    struct Row
    {
        const char* name;
        fs::path file;
    };
    std::vector<Row> rows;
    {
        std::string body = PlainFrame("TIT2", std::string("\0Pictures", 9));
        // Together the pictures unpack to 272,000,000 bytes, about 259 MiB, so holding them all at
        // once would already miss the goal. Their types are 4 to 19 and, for the last, 3: the
        // front cover comes after all the others.
        for (int i = 0; i < 17; ++i)
            body += CompressedFrame("APIC",
                                    std::string("\0image/x-test\0", 14) + static_cast<char>(i == 16 ? 3 : 4 + i) + '\0',
                                    16000000, static_cast<char>('a' + i));
        rows.push_back({"17 compressed 16 MB pictures", dir / "pictures.mp3"});
        MakeId3Mp3(rows.back().file, body);
    }
    rows.push_back({"a compressed 64 MB title", dir / "title64.mp3"});
    MakeId3Mp3(rows.back().file, CompressedFrame("TIT2", std::string(1, '\0'), 64u << 20, 'a'));
    // About 286 MiB unpacked, over the goal by itself.
    rows.push_back({"a compressed 300 MB title", dir / "title300.mp3"});
    MakeId3Mp3(rows.back().file, CompressedFrame("TIT2", std::string(1, '\0'), 300000000, 'a'));
    {
        rows.push_back({"a WMA whose attribute count says 65535", dir / "count.wma"});
        const fs::path file = rows.back().file;
        MakeTone(file, {"-c:a", "wmav2"});
        {
            TagLib::ASF::File asf(file.c_str());
            asf.tag()->setTitle("Counted");
            asf.tag()->setAttribute("WM/AlbumTitle", TagLib::String("Album"));
            asf.save();
        }
        // The block above has closed the file, so the saved tag is complete before it is patched.
        auto bytes = ReadAll(file);
        const std::string guid("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
        // In the ASF object found here, the 16-byte GUID and an 8-byte object size come before the
        // 16-bit attribute count, hence offset 24. Setting both bytes to 0xff gives 65535.
        const std::size_t at = std::string(bytes.begin(), bytes.end()).find(guid);
        if (at != std::string::npos)
            bytes[at + 24] = bytes[at + 25] = static_cast<char>(0xff);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
        rows.push_back({"a FLAC with 40 fields and a 44 KB cover", dir / "plain.flac"});
        const fs::path file = rows.back().file;
        MakeTone(file, {"-c:a", "flac"});
        TagLib::FLAC::File flac(file.c_str());
        FillProperties(flac);
        auto* picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/png");
        picture->setData(Picture(44 * 1024, 3));
        flac.addPicture(picture);
        flac.save();
    }

    std::printf("peak memory of one conversion (max RSS), without and with --tags:\n");
    // Starts at zero, so a row where --tags took less memory doesn't lower the result.
    long worst = 0;
    int failures = 0;
    for (const Row& row : rows)
    {
        const Finished without = RunMeasured(Convert(argv0, dir / "without", row.file, false), dir / "err.txt", 300);
        const Finished with = RunMeasured(Convert(argv0, dir / "with", row.file, true), dir / "err.txt", 300);
        const long more = with.maxRssKb - without.maxRssKb;
        worst = std::max(worst, more);
        if (without.status != 0 || with.status != 0)
            ++failures;
        // The temporary string behind c_str() lives until the whole printf call ends.
        std::printf("  %-42s %7.1f MB  %7.1f MB  %+7.1f MB%s\n", row.name, without.maxRssKb / 1024.0,
                    with.maxRssKb / 1024.0, more / 1024.0,
                    with.status == 0 ? "" : ("  (exit " + std::to_string(with.status) + ")").c_str());
    }
    std::printf("most memory --tags added: %.1f MB (goal: under 256 MB); conversions failed: %d\n", worst / 1024.0,
                failures);
    // The limit is in KiB, like the measured values: 256 * 1024 is 256 MiB.
    return failures == 0 && worst < 256 * 1024 ? 0 : 1;
}

int MutationRun(const char* argv0, const fs::path& dir, int count, unsigned seed)
{
    const std::vector<fs::path> bases = MakeTaggedSources(dir);
    // Draws use plain remainders, since the standard fixes the output of mt19937 but not that of
    // its distributions. All files share this one sequence, so a given mutant only comes back by
    // running from the first with the same seed, and an added draw changes everything after it.
    std::mt19937 random(seed);
    int crashes = 0, sanitizer = 0, hangs = 0, audioDiffers = 0, converted = 0, failedBoth = 0, failedTags = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
    {
        // Takes the eight bases in turn: with 380 files, the first four serve 48 times and the
        // rest 47.
        const fs::path& base = bases[static_cast<std::size_t>(i) % bases.size()];
        auto bytes = ReadAll(base);
        // Most tags sit in the first few kilobytes (or at the end: ID3v1,
        // APE); mutations land there, a few anywhere.
        const int edits = 1 + static_cast<int>(random() % 16);
        for (int e = 0; e < edits; ++e)
        {
            const std::size_t span = std::min<std::size_t>(bytes.size(), 64 * 1024);
            // One draw in four goes anywhere, the others into the first 64 KiB. The next step then
            // moves one edit in eight to the last 512 bytes, where the 128-byte ID3v1 tag sits.
            // That leaves about 66% aimed at the front, 22% anywhere and 12% at the end.
            std::size_t at = random() % 4 == 0 ? random() % bytes.size() : random() % span;
            if (random() % 8 == 0)
                at = bytes.size() - 1 - random() % std::min<std::size_t>(bytes.size(), 512);
            // A random byte, the largest value (which swells lengths and counts), zero (which
            // empties them or ends strings early), or a single flipped bit that keeps the rest of
            // the byte.
            switch (random() % 4)
            {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes[at] = static_cast<char>(0xff);
                break;
            case 2:
                bytes[at] = 0;
                break;
            default:
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
                break;
            }
        }
        // Keeps the extension of its base, so the converter sees the same kind of file name.
        const fs::path file = dir / ("mutated" + std::to_string(i) + base.extension().string());
        // The temporary stream closes at the end of this statement, so the converter finds the
        // whole file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        const Finished plain = RunMeasured(Convert(argv0, dir / "plain", file, false), dir / "err.txt");
        const Finished tagged = RunMeasured(Convert(argv0, dir / "tagged", file, true), dir / "err.txt");
        // Both runs count, so one file can add two to a total, and a run that reports and then
        // aborts counts as a crash and as a report.
        for (const Finished* run : {&plain, &tagged})
        {
            crashes += run->signal != 0;
            hangs += run->timedOut;
            sanitizer += SanitizerReport(run->errors);
        }
        if (tagged.signal != 0 || tagged.timedOut || SanitizerReport(tagged.errors))
            std::printf("  %s: %s\n", file.filename().c_str(),
                        tagged.timedOut      ? "hang"
                        : tagged.signal != 0 ? "crash"
                                             : "sanitizer report");
        const fs::path plainOut = dir / "plain" / (file.stem().string() + ".mp3");
        const fs::path taggedOut = dir / "tagged" / (file.stem().string() + ".mp3");
        if (plain.status == 0 && tagged.status == 0)
        {
            ++converted;
            // The untagged output is compared whole, so it must not start with a tag of its own.
            // One differing byte is enough to count.
            if (AfterTag(ReadAll(taggedOut)) != ReadAll(plainOut))
            {
                ++audioDiffers;
                std::printf("  %s: the audio behind the tag differs\n", file.filename().c_str());
            }
        }
        else if (plain.status == 0)
        {
            ++failedTags;
            std::printf("  %s: fails only with --tags: %s", file.filename().c_str(), tagged.errors.c_str());
        }
        else
            ++failedBoth;
        // Keeps disk use flat over hundreds of files. Removing an output that was never written is
        // not an error.
        fs::remove(file);
        fs::remove(plainOut);
        fs::remove(taggedOut);
    }
    std::printf(
        "%d mutated tagged files (seed %u) in %.0f s: %d converted both ways, %d not convertible at all, "
        "%d failed only with --tags\n",
        count, seed, Seconds(Clock::now() - start), converted, failedBoth, failedTags);
    std::printf("crashes %d, sanitizer reports %d, hangs %d, audio behind the tag differing %d\n", crashes, sanitizer,
                hangs, audioDiffers);
    // Files that fail without --tags don't count against the result, as a mutation may have ruined
    // the audio itself.
    return crashes + sanitizer + hangs + audioDiffers + failedTags == 0 ? 0 : 1;
}
}

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to 1; for the seed it simply means seed 0.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 380;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u;
    const fs::path dir = fs::temp_directory_path() / "kestrune-tags-bench";
    // The folder name is fixed, so this clears what an interrupted run left behind.
    fs::remove_all(dir);
    // Outputs are named after their source, so the runs with and without tags need separate
    // folders to keep from overwriting each other.
    for (const char* sub : {"without", "with", "plain", "tagged"})
        fs::create_directories(dir / sub);
    // Both parts run before either result is judged, so a missed memory goal doesn't hide what the
    // mutations find.
    const int memory = MemoryRows(argv[0], dir);
    const int mutations = MutationRun(argv[0], dir, count, seed);
    fs::remove_all(dir);
    return memory != 0 || mutations != 0 ? 1 : 0;
}
