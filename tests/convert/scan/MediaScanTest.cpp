// Finding media files in the folders the user adds, and where their outputs
// go below the specific folder.

#include "convert/scan/MediaScan.h"
#include "convert/output/OutputNaming.h"
#include "settings/OutputSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/Graph.h"
#include "support/IsolatedEnvironment.h"

namespace
{
using namespace testsupport;

void Touch(const fs::path& file, const std::string& text = "x")
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

struct Found : IMediaScanSink
{
    bool OnMediaFile(const MediaScanFile& file) override
    {
        files.push_back(file);
        return stopAfter == 0 || files.size() < stopAfter;
    }
    void OnUnreadable(const std::string& path, failure::Reason reason) override
    {
        unreadable.push_back(path + ": " + failure::Text(reason));
        reasons.push_back(reason);
    }
    void OnNoMediaFiles(const std::string& folder) override { empty.push_back(folder); }
    std::vector<std::string> Paths(const fs::path& base) const
    {
        std::vector<std::string> paths;
        for (const auto& f : files)
            paths.push_back(fs::path(f.path).lexically_relative(base).string() + " [" + f.subfolder + "]");
        return paths;
    }
    std::vector<MediaScanFile> files;
    std::vector<std::string> unreadable;
    std::vector<failure::Reason> reasons;
    std::vector<std::string> empty;
    std::size_t stopAfter = 0;
};

// A music tree as people have them: nested folders, covers and notes beside
// the sound, links that loop or lead to a folder twice, a file that cannot
// be opened, a pipe with a media name.
fs::path MakeTree()
{
    const fs::path root = TestFolder("scan-tree").Root() / "Music";
    Touch(root / "Artist" / "Album" / "01 Intro.wma", "0123456789");
    Touch(root / "Artist" / "Album" / "02 Song.FLAC");
    Touch(root / "Artist" / "Album" / "cover.jpg");
    Touch(root / "Artist" / "Album" / "notes.nfo");
    Touch(root / "Artist" / "Live" / "set.Mp3");
    Touch(root / "Zed.m4a");
    Touch(root / "a.ogg");
    Touch(root / "b.WMV");
    Touch(root / "readme.txt");
    Touch(root / "no-extension");
    fs::create_directories(root / "empty");
    fs::create_directory_symlink("..", root / "Artist" / "back-up");   // a loop
    fs::create_directory_symlink("Artist/Album", root / "album-link"); // a folder seen twice
    fs::create_symlink("self.wav", root / "self.wav");                 // cannot be opened (ELOOP)
    fs::create_symlink("gone.wav", root / "dangling.wav");             // names nothing
    EXPECT_EQ(mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
    return root;
}
}

TEST(MediaScan, FindsMediaFilesOfATreeInNameOrderEachFolderOnce)
{
    const fs::path root = MakeTree();
    Found found;
    EXPECT_TRUE(ScanMediaPaths({root.string()}, found));

    const std::vector<std::string> expected = {
        "Artist/Album/01 Intro.wma [Artist/Album]",
        "Artist/Album/02 Song.FLAC [Artist/Album]",
        "Artist/Live/set.Mp3 [Artist/Live]",
        "Zed.m4a []",
        "a.ogg []",
        "b.WMV []",
    };
    EXPECT_EQ(found.Paths(root), expected);
    EXPECT_EQ(found.files.front().size, 10u);
    ASSERT_EQ(found.unreadable.size(), 1u);
    EXPECT_EQ(found.unreadable.front(), (root / "self.wav").string() + ": cannot read the file");
    // The empty folder below is no given folder.
    EXPECT_TRUE(found.empty.empty());
}

TEST(MediaScan, GivenFilesAreTakenAsTheyAreAndWhatCannotBeReadIsNamed)
{
    const fs::path root = MakeTree();
    const fs::path locked = root / "locked.opus";
    Touch(locked);
    chmod(locked.c_str(), 0);

    Found found;
    EXPECT_TRUE(ScanMediaPaths({(root / "readme.txt").string(), (root / "missing.wma").string(),
                                (root / "pipe.mp3").string(), locked.string(), (root / "Artist" / "Live").string()},
                               found));

    std::vector<std::string> expected = {"readme.txt []"};
    if (geteuid() != 0) // the superuser opens any file
        EXPECT_EQ(found.unreadable.size(), 3u);
    else
        expected.push_back("locked.opus []");
    expected.push_back("Artist/Live/set.Mp3 []");
    EXPECT_EQ(found.Paths(root), expected);
    ASSERT_GE(found.unreadable.size(), 2u);
    EXPECT_EQ(found.unreadable[0], (root / "missing.wma").string() + ": file not found");
    EXPECT_EQ(found.unreadable[1], (root / "pipe.mp3").string() + ": it is a pipe, not a file");
}

// What the scan says of a file that cannot be converted is what the decode
// says of it, word for word.
TEST(MediaScan, SaysWhatTheDecodeSaysOfAFileItCannotRead)
{
    const fs::path root = MakeTree();
    const fs::path inFolder = root / "Artist" / "Lost";
    fs::create_directories(inFolder);
    fs::create_symlink("loop.wma", inFolder / "loop.wma");
    const struct
    {
        const char* what;
        fs::path path;
    } cases[] = {
        {"a pipe", root / "pipe.mp3"},
        {"a device", "/dev/null"},
        {"a link to itself", root / "self.wav"},
        {"nothing there", root / "missing.wma"},
        {"a link to itself in a folder", inFolder / "loop.wma"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // In a folder the scan looks only at media names; a given file is
        // looked at whatever its name.
        const bool given = c.path.parent_path() != inFolder;
        Found found;
        EXPECT_TRUE(ScanMediaPaths({(given ? c.path : inFolder).string()}, found));
        ASSERT_EQ(found.reasons.size(), 1u);
        const DecodeResult decoded = Decode(graph::FilterGraph::Create().get(), c.path, root / "out.tmp");
        ASSERT_TRUE(decoded.reason.has_value());
        EXPECT_EQ(failure::Text(found.reasons[0]), std::string(failure::Text(*decoded.reason)));
        EXPECT_FALSE(fs::exists(root / "out.tmp"));
    }
}

TEST(MediaScan, AGivenFolderWithoutMediaFilesIsNamed)
{
    const fs::path root = TestFolder("scan-nothing").Root();
    fs::create_directories(root / "empty");
    Touch(root / "Notes" / "deeper" / "readme.txt");
    Touch(root / "Album" / "01.wma");
    Touch(root / "Album" / "Disc 2" / "02.wma");
    Found found;
    EXPECT_TRUE(ScanMediaPaths({(root / "empty").string(), (root / "Notes").string(), (root / "Album").string(),
                                (root / "Album" / "Disc 2").string(), (root / "Album").string()},
                               found));
    // A folder searched before is not empty: the sink was told of its files.
    EXPECT_EQ(found.empty, (std::vector<std::string>{(root / "empty").string(), (root / "Notes").string()}));
    EXPECT_EQ(found.files.size(), 2u);
}

// Folders nested past the length a path may have (4,096 bytes): each media
// file there is named as unreadable, in name order, instead of being left
// out unsaid; what lies within reach is found as ever.
TEST(MediaScan, FilesPastTheLongestPathAreNamed)
{
    const fs::path root = TestFolder("scan-deep").Root();
    Touch(root / "near.wma");
    // Made through descriptors: no path of this length can be used.
    const std::string level(200, 'd');
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string deep = root.string();
    for (int i = 0; i < 25; ++i)
    {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        const int inner = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(fd = inner, 0);
        deep += "/" + level;
    }
    for (const char* name : {"b.flac", "a.wma", "notes.txt"})
    {
        const int file = openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    close(fd);
    ASSERT_GT(deep.size(), 4096u);

    Found found;
    EXPECT_TRUE(ScanMediaPaths({root.string()}, found));
    EXPECT_EQ(found.Paths(root), std::vector<std::string>{"near.wma []"});
    const std::string reason = ": its path is too long to be opened";
    EXPECT_EQ(found.unreadable, (std::vector<std::string>{deep + "/a.wma" + reason, deep + "/b.flac" + reason}));

    // Each level moved up to the top, so that the test folder can be
    // removed by its paths again.
    fs::path current = root / level;
    for (int i = 0; fs::exists(current / level); ++i)
    {
        const fs::path up = root / ("up" + std::to_string(i));
        fs::rename(current / level, up);
        current = up;
    }
}

TEST(MediaScan, EndsWhenCancelledOrWhenTheSinkSaysSo)
{
    const fs::path root = MakeTree();
    Found stopping;
    stopping.stopAfter = 2;
    EXPECT_FALSE(ScanMediaPaths({root.string()}, stopping));
    EXPECT_EQ(stopping.files.size(), 2u);

    std::atomic<bool> cancel{true};
    Found cancelled;
    EXPECT_FALSE(ScanMediaPaths({root.string()}, cancelled, &cancel));
    EXPECT_TRUE(cancelled.files.empty());
}

TEST(MediaScan, MediaExtensionsInAnyCase)
{
    for (const char* name : {"a.mp3", "a.MP2", "x/a.Wma", "a.wmv", "a.asf", "a.wav", "a.flac", "a.ogg", "a.oga",
                             "a.opus", "a.m4a", "a.aac", "a.ac3", "a.mka", "a.mkv", "a.mp4", "a.webm", "a.AIFF"})
        EXPECT_TRUE(HasMediaExtension(name)) << name;
    for (const char* name : {"a.txt", "a.jpg", "mp3", "a.mp3/readme", "a.mp3.part", ".mp3x", "folder.wma/x"})
        EXPECT_FALSE(HasMediaExtension(name)) << name;
}

TEST(MakeOutputFilePath, KeepsTheSubfolderInTheSpecificFolderOnly)
{
    OutputSettings settings;
    settings.m_strPrefix = "_out";
    const struct
    {
        int folderChoose;
        const char* subfolder;
        const char* output;
    } cases[] = {
        {1, "Artist/Album", "/converted/Artist/Album/01.mp3"},
        {1, "", "/converted/01.mp3"},
        {1, "Artist/Album/", "/converted/Artist/Album/01.mp3"},
        // Nothing leads out of the specific folder.
        {1, "../../etc", "/converted/etc/01.mp3"},
        {1, "/abs//x/./y", "/converted/abs/x/y/01.mp3"},
        {0, "Artist/Album", "/music/Artist/Album/01_out.mp3"},
    };
    for (const auto& c : cases)
    {
        settings.m_nFolderChoose = c.folderChoose;
        settings.m_strSpecFolder = "/converted";
        EXPECT_EQ(MakeOutputFilePath("/music/Artist/Album/01.wma", settings, c.subfolder), c.output) << c.subfolder;
    }
}

TEST(CreateOutputFolder, MakesTheMissingFoldersAboveAnOutput)
{
    const fs::path dir = TestFolder("output-folders").Root();
    const auto made = CreateOutputFolder((dir / "Artist" / "Album" / "01.mp3").string());
    EXPECT_FALSE(made) << failure::Text(*made);
    EXPECT_TRUE(fs::is_directory(dir / "Artist" / "Album"));
    EXPECT_FALSE(fs::exists(dir / "Artist" / "Album" / "01.mp3"));

    Touch(dir / "file");
    const auto refused = CreateOutputFolder((dir / "file" / "sub" / "01.mp3").string());
    ASSERT_TRUE(refused);
    EXPECT_STREQ(failure::Text(*refused), "cannot create the output folder");
}
