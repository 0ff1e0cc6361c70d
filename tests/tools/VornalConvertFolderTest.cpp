// The command-line converter given folders among its files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

#include <set>

namespace
{
using namespace testsupport;

void Wma(const fs::path& file, const std::string& title)
{
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "2", "-c:a", "wmav2",
                        "-metadata", "title=" + title, file.string()}));
}

// Music/Artist/Album/01.wma, 02.wma; Music/Other/01.wma; a note, a link
// back to Music, and a media name that cannot be opened.
fs::path MakeMusic(const std::string& name)
{
    const fs::path music = TestFolder(name).Root() / "Music";
    Wma(music / "Artist" / "Album" / "01.wma", "Album one");
    Wma(music / "Artist" / "Album" / "02.wma", "Album two");
    Wma(music / "Other" / "01.wma", "Other one");
    std::ofstream(music / "notes.txt") << "not media\n";
    fs::create_directory_symlink(".", music / "Other" / "again");
    fs::create_directory_symlink("..", music / "Other" / "up");
    fs::create_symlink("self.wma", music / "self.wma");
    return music;
}

TEST(VornalConvertFolders, AFolderStandsForItsMediaFilesInNameOrder)
{
    const fs::path music = MakeMusic("convert-folder-beside");
    const Outcome run = RunProgram(BuiltProgram("vornal-convert"), {"--beside", music.string()});

    // The link that cannot be opened is named and makes the run a failure;
    // every file that could be read is converted all the same.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find((music / "self.wma").string() + ": "), std::string::npos) << run.err;
    std::string done;
    for (const char* file : {"Artist/Album/01.wma", "Artist/Album/02.wma", "Other/01.wma"})
        done += (music / file).string() + ": Done.\n";
    std::string printedDone;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with(": Done."))
            printedDone += line + "\n";
    EXPECT_EQ(printedDone, done) << run.out;
    EXPECT_TRUE(fs::exists(music / "Artist" / "Album" / "01_out.mp3"));
    EXPECT_TRUE(fs::exists(music / "Other" / "01_out.mp3"));
    EXPECT_FALSE(fs::exists(music / "notes_out.mp3"));
    EXPECT_TRUE(NoTemporaryFilesLeft());
}

TEST(VornalConvertFolders, NoMediaFileAtAllIsAFailure)
{
    const fs::path dir = TestFolder("convert-folder-empty").Root();
    std::ofstream(dir / "notes.txt") << "not media\n";
    const Outcome run = RunProgram(BuiltProgram("vornal-convert"), {"--beside", dir.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vornal-convert: no media files in " + dir.string() + "\nvornal-convert: no media file to convert\n");
}

// A folder without media files is named and fails the run, as an unreadable
// argument does (a pipe, in the words the decode and the window use), while
// the files beside them convert; a folder given twice is not empty.
TEST(VornalConvertFolders, AFolderWithoutMediaFilesIsNamedAndFailsTheRun)
{
    const fs::path root = TestFolder("convert-folder-nothing").Root();
    const fs::path empty = root / "emptydir", notes = root / "notes", album = root / "Album";
    fs::create_directories(empty);
    fs::create_directories(notes / "deeper");
    std::ofstream(notes / "deeper" / "readme.txt") << "not media\n";
    Wma(album / "01.wma", "one");
    const fs::path song = root / "song.wma", pipe = root / "pipe.wma";
    Wma(song, "song");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    const Outcome run =
        RunProgram(BuiltProgram("vornal-convert"), {"--beside", empty.string(), song.string(), pipe.string(),
                                                    notes.string(), album.string(), album.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "vornal-convert: no media files in " + empty.string() + "\nvornal-convert: " + pipe.string() +
                           ": it is a pipe, not a file\nvornal-convert: no media files in " + notes.string() + "\n");
    EXPECT_NE(run.out.find(song.string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find((album / "01.wma").string() + ": Done.\n"), std::string::npos) << run.out;

    // Every file there converted: the run succeeds.
    const Outcome fine = RunProgram(BuiltProgram("vornal-convert"), {"--beside", "--existing", "skip", album.string()});
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.err, "");
}

TEST(VornalConvertFolders, TagsOptionsAreTakenForOneRun)
{
    const fs::path dir = TestFolder("convert-tags-options").Root();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--tags", "--no-tags", "x.wma"},
                                                 std::vector<std::string>{"--no-tags", "--tags", "x.wma"}})
    {
        const Outcome run = RunProgram(BuiltProgram("vornal-convert"), args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--tags and --no-tags exclude each other"), std::string::npos);
    }
}

// Outputs in the specific folder keep the subfolders below the given folder
// and carry the sources' tags. Needs the controller to pass each row's
// subfolder to MakeOutputFilePath (creating the folder) and to copy tags.
TEST(VornalConvertFolders, OutputsKeepTheirSubfoldersAndTags)
{
    const fs::path music = MakeMusic("convert-folder-into");
    const fs::path out = music.parent_path() / "out";
    fs::create_directory(out);
    const Outcome run =
        RunProgram(BuiltProgram("vornal-convert"), {"--folder", out.string(), "--tags", music.string()});
    EXPECT_EQ(run.status, 1) << run.err;

    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"Artist/Album/01.mp3", "Album one"}, {"Artist/Album/02.mp3", "Album two"}, {"Other/01.mp3", "Other one"}};
    for (const auto& [file, title] : outputs)
    {
        TagLib::MPEG::File mp3((out / file).c_str());
        ASSERT_TRUE(mp3.isValid()) << file;
        EXPECT_EQ(mp3.tag()->title().to8Bit(true), title) << file;
    }
    EXPECT_FALSE(fs::exists(out / "01.mp3"));

    // --no-tags: nothing of the source's tags, as without the setting; the
    // tag holds the record of the output's making alone.
    const fs::path plain = music.parent_path() / "plain";
    fs::create_directory(plain);
    RunProgram(BuiltProgram("vornal-convert"), {"--folder", plain.string(), "--no-tags", music.string()});
    TagLib::MPEG::File mp3((plain / "Other" / "01.mp3").c_str());
    ASSERT_TRUE(mp3.isValid());
    ASSERT_TRUE(mp3.hasID3v2Tag());
    const TagLib::ID3v2::FrameList frames = mp3.ID3v2Tag()->frameList();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front()->frameID(), TagLib::ByteVector("PRIV"));
    EXPECT_EQ(mp3.ID3v2Tag()->header()->majorVersion(), 3u);
}
}

// Outputs beside their sources are found by the next run's folder scan, and
// left out of it: three runs with "skip" leave the files of the first, and a
// file named by itself is still converted as asked.
TEST(VornalConvertFolders, OutputsBesideTheSourcesAreNoSourcesOfTheNextRun)
{
    const fs::path music = TestFolder("convert-folder-again").Root() / "Music";
    Wma(music / "one.wma", "One");
    Wma(music / "Album" / "two.wma", "Two");
    // Another program's MP3 is a source like any other.
    ASSERT_TRUE(MakeMp3(music / "three.mp3", 0.5));
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(music))
            found.insert(entry.path().lexically_relative(music).string());
        return found;
    };
    const std::vector<std::string> args = {"--beside", "--existing", "skip", music.string()};

    ASSERT_EQ(RunProgram(BuiltProgram("vornal-convert"), args).status, 0);
    const std::set<std::string> first = names();
    EXPECT_EQ(first, (std::set<std::string>{"one.wma", "one_out.mp3", "Album", "Album/two.wma", "Album/two_out.mp3",
                                            "three.mp3", "three_out.mp3"}));
    for (int run = 2; run <= 3; ++run)
    {
        const Outcome again = RunProgram(BuiltProgram("vornal-convert"), args);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out.find("_out.mp3"), std::string::npos) << "an output was taken for a source:\n" << again.out;
        EXPECT_EQ(names(), first) << "run " << run;
    }

    const Outcome named = RunProgram(BuiltProgram("vornal-convert"), {"--beside", (music / "one_out.mp3").string()});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(fs::exists(music / "one_out_out.mp3"));
}
