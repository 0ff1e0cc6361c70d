#include "convert/output/FolderFileSystem.h"
#include "convert/output/OutputNaming.h"
#include "convert/output/PendingOutput.h"

#include "settings/OutputSettings.h"

#include "support/Files.h"
#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
OutputSettings Settings(int folderChoose, const std::string& folder, const std::string& prefix = "_out")
{
    OutputSettings s;
    s.m_nFolderChoose = folderChoose;
    s.m_strSpecFolder = folder;
    s.m_strPrefix = prefix;
    return s;
}
}

TEST(MakeOutputFilePath, SplitsAndJoinsWithSlashesAndAlwaysEndsInMp3)
{
    const struct
    {
        const char* source;
        int folderChoose;
        const char* folder;
        const char* output;
    } cases[] = {
        {"/music/song.wma", 0, "/any", "/music/song_out.mp3"},
        {"/music/song.mp3", 0, "/any", "/music/song_out.mp3"},
        {"/music/my.song.wmv", 0, "/any", "/music/my.song_out.mp3"},
        {"/music/song", 0, "/any", "/music/song_out.mp3"},
        {"/my.files/song", 0, "/any", "/my.files/song_out.mp3"},
        {"/music/song.WMA", 0, "/any", "/music/song_out.mp3"},
        {"song.wma", 0, "/any", "song_out.mp3"},
        {"//server/share/song.wma", 0, "/any", "//server/share/song_out.mp3"},
        // A backslash is an ordinary character of a file name here.
        {"/in/c:\\music\\song.wma", 0, "/any", "/in/c:\\music\\song_out.mp3"},
        {"/music/song.wma", 1, "/converted", "/converted/song.mp3"},
        {"/music/song.wma", 1, "/converted/", "/converted/song.mp3"},
        {"/music/song.wma", 1, "/", "/song.mp3"},
        {"/music/song.wma", 4, "/converted", "/converted/song.mp3"},
        {"/music/my.song.wmv", 1, "/converted", "/converted/my.song.mp3"},
        {"/music/song", 1, "/converted", "/converted/song.mp3"},
        {"/in/c:\\music\\song.wma", 1, "/converted", "/converted/c:\\music\\song.mp3"},
        // An empty folder means beside the source, not the current folder.
        {"/music/song.wma", 1, "", "/music/song_out.mp3"},
        // An output that would be its own source gets the prefix.
        {"/music/song.mp3", 1, "/music", "/music/song_out.mp3"},
        {"/music/song.mp3", 1, "/music/", "/music/song_out.mp3"},
        {"/music/song.mp3", 1, "/music/./", "/music/./song_out.mp3"},
        {"/music/sub/../song.mp3", 1, "/music", "/music/song_out.mp3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.source) + " | " + std::to_string(c.folderChoose) + " | " + c.folder);
        EXPECT_EQ(MakeOutputFilePath(c.source, Settings(c.folderChoose, c.folder)), c.output);
    }
}

TEST(MakeOutputFilePath, UsesThePrefixOnlyBesideTheSource)
{
    EXPECT_EQ(MakeOutputFilePath("/m/a.wma", Settings(0, "/out", " (mp3)")), "/m/a (mp3).mp3");
    EXPECT_EQ(MakeOutputFilePath("/m/a.wma", Settings(1, "/out", " (mp3)")), "/out/a.mp3");
    // A record whose prefix was emptied in memory still never names an MP3
    // source itself.
    EXPECT_EQ(MakeOutputFilePath("/m/a.mp3", Settings(0, "/out", "")), "/m/a_out.mp3");
}

TEST(MakeOutputFilePath, KnowsTheSourceThroughALinkedFolder)
{
    const testsupport::TestFolder base;
    fs::create_directories(base / "real");
    std::ofstream(base / "real" / "song.mp3") << "ID3";
    fs::create_directory_symlink(base / "real", base / "link");

    EXPECT_EQ(MakeOutputFilePath((base / "real" / "song.mp3").string(), Settings(1, (base / "link").string())),
              (base / "link" / "song_out.mp3").string());
}

TEST(SplitSourcePath, PeriodsInFoldersDoNotMakeAnExtension)
{
    SplitPath split = SplitSourcePath("/my.files/archive.tar.gz");
    EXPECT_EQ(split.folder, "/my.files/");
    EXPECT_EQ(split.name, "archive.tar");
    EXPECT_EQ(split.extension, ".gz");

    split = SplitSourcePath("/my.files/song");
    EXPECT_EQ(split.folder, "/my.files/");
    EXPECT_EQ(split.name, "song");
    EXPECT_EQ(split.extension, "");
}

TEST(BatchOutputPaths, LaterFilesWithTheSameOutputGetNumberedNames)
{
    CBatchOutputPaths batch({"/m/a.wma", "/m/a.mp3", "/m/a.wmv", "/n/a.wma"});
    EXPECT_EQ(batch.Claim("/m/a_out.mp3"), "/m/a_out.mp3");
    EXPECT_EQ(batch.Claim("/m/a_out.mp3"), "/m/a_out (2).mp3");
    EXPECT_EQ(batch.Claim("/m/a_out.mp3"), "/m/a_out (3).mp3");
    // Another folder is another path.
    EXPECT_EQ(batch.Claim("/n/a_out.mp3"), "/n/a_out.mp3");
    // The same path written another way is the same path.
    EXPECT_EQ(batch.Claim("/n/./x/../a_out.mp3"), "/n/./x/../a_out (2).mp3");
}

TEST(BatchOutputPaths, NoOutputTakesTheNameOfASourceOfTheList)
{
    // x_out.mp3 is itself in the list; so is the first numbered name.
    CBatchOutputPaths batch({"/m/x.wma", "/m/x_out.mp3", "/m/x_out (2).mp3", "/m/noext"});
    EXPECT_EQ(batch.Claim("/m/x_out.mp3"), "/m/x_out (3).mp3");
    EXPECT_EQ(batch.Claim("/m/x_out_out.mp3"), "/m/x_out_out.mp3");
    EXPECT_EQ(batch.Claim("/m/noext"), "/m/noext (2)");
}

TEST(BatchOutputPaths, SourcesAreKnownOnDiskNotOnlyByName)
{
    const testsupport::TestFolder base;
    fs::create_directories(base / "real");
    std::ofstream(base / "real" / "s.mp3") << "ID3";
    std::ofstream(base / "real" / "other.mp3") << "old output";
    fs::create_directory_symlink(base / "real", base / "link");

    for (bool replace : {false, true})
    {
        SCOPED_TRACE(replace);
        CBatchOutputPaths batch({(base / "real" / "s.mp3").string()}, replace);
        EXPECT_EQ(batch.Claim((base / "link" / "s.mp3").string()), (base / "link" / "s (2).mp3").string());
    }
    // A file that is no source of the list is kept, unless replacing was chosen.
    EXPECT_EQ(CBatchOutputPaths({}).Claim((base / "real" / "other.mp3").string()),
              (base / "real" / "other (2).mp3").string());
    EXPECT_EQ(CBatchOutputPaths({}, true).Claim((base / "real" / "other.mp3").string()),
              (base / "real" / "other.mp3").string());
}

TEST(BatchOutputPaths, WithTheOutputRuleKeepsAWholeBatchApart)
{
    // Two files of the same name from different folders, and an MP3 source
    // that already lies in the specific folder.
    const std::vector<std::string> sources = {"/a/song.wma", "/b/song.wma", "/out/song.mp3"};
    const OutputSettings settings = Settings(1, "/out");
    CBatchOutputPaths batch(sources);
    std::vector<std::string> outputs;
    for (const std::string& source : sources)
        outputs.push_back(batch.Claim(MakeOutputFilePath(source, settings)));
    EXPECT_EQ(outputs, (std::vector<std::string>{"/out/song (2).mp3", "/out/song (3).mp3", "/out/song_out.mp3"}));
}

TEST(BatchOutputPaths, WhatIsAlreadyThereIsKeptUnlessReplacingWasChosen)
{
    enum class There
    {
        Nothing,
        File,
        Symlink,
        DanglingSymlink,
        Folder,
        SymlinkToSource,
        HardLinkOfSource
    };
    const struct
    {
        const char* name;
        There there;
        const char* kept;     // the claim by default
        const char* replaced; // the claim with replacing chosen
    } cases[] = {
        {"nothing", There::Nothing, "song.mp3", "song.mp3"},
        {"a file", There::File, "song (2).mp3", "song.mp3"},
        {"a symlink", There::Symlink, "song (2).mp3", "song.mp3"},
        {"a dangling symlink", There::DanglingSymlink, "song (2).mp3", "song.mp3"},
        {"a folder", There::Folder, "song (2).mp3", "song (2).mp3"},
        {"a symlink to a source", There::SymlinkToSource, "song (2).mp3", "song (2).mp3"},
        {"a hard link of a source", There::HardLinkOfSource, "song (2).mp3", "song (2).mp3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path base = testsupport::TestFolder("existing");
        const fs::path out = base / "out", in = base / "in";
        fs::create_directories(out);
        fs::create_directories(in);
        const fs::path source = in / "song.wma", unrelated = in / "unrelated.mp3";
        std::ofstream(source) << "WMA";
        std::ofstream(unrelated) << "ID3";
        const fs::path path = out / "song.mp3";
        switch (c.there)
        {
        case There::Nothing:
            break;
        case There::File:
            std::ofstream(path) << "ID3";
            break;
        case There::Symlink:
            fs::create_symlink(unrelated, path);
            break;
        case There::DanglingSymlink:
            fs::create_symlink(in / "missing.mp3", path);
            break;
        case There::Folder:
            fs::create_directory(path);
            break;
        case There::SymlinkToSource:
            fs::create_symlink(source, path);
            break;
        case There::HardLinkOfSource:
            fs::create_hard_link(source, path);
            break;
        }
        EXPECT_EQ(CBatchOutputPaths({source.string()}).Claim(path.string()), (out / c.kept).string());
        EXPECT_EQ(CBatchOutputPaths({source.string()}, true).Claim(path.string()), (out / c.replaced).string());
    }
}

TEST(BatchOutputPaths, TwoNamesOfOneFolderNeverMeet)
{
    const fs::path base = testsupport::TestFolder("two-names");
    fs::create_directories(base / "real" / "sub");
    fs::create_directories(base / "elsewhere" / "deep");
    fs::create_directory_symlink(base / "real", base / "link");
    fs::create_directory_symlink(base / "elsewhere" / "deep", base / "real" / "jump");
    const std::string real = (base / "real").string(), elsewhere = (base / "elsewhere").string();

    for (bool replace : {false, true})
    {
        SCOPED_TRACE(replace);
        CBatchOutputPaths batch({}, replace);
        EXPECT_EQ(batch.Claim(real + "/x.mp3"), real + "/x.mp3");
        EXPECT_EQ(batch.Claim((base / "link" / "x.mp3").string()), (base / "link" / "x (2).mp3").string());
        EXPECT_EQ(batch.Claim(real + "/sub/../x.mp3"), real + "/sub/../x (3).mp3");
        // ".." after a symlinked folder leads where the kernel says, here
        // into "elsewhere", not back into "real".
        EXPECT_EQ(batch.Claim(real + "/jump/../x.mp3"), real + "/jump/../x.mp3");
        EXPECT_EQ(batch.Claim(elsewhere + "/x.mp3"), elsewhere + "/x (2).mp3");
    }
}

TEST(BatchOutputPaths, AWrittenOutputIsKnownUnderAnyOfItsNames)
{
    // A second name of one file, as a case-insensitive folder shows
    // "A.mp3" for "a.mp3": even where existing files may be replaced, an
    // output of the batch is not.
    const fs::path folder = testsupport::TestFolder("written");
    const std::string first = (folder / "a.mp3").string(), second = (folder / "A.mp3").string();

    CBatchOutputPaths batch({}, true);
    EXPECT_EQ(batch.Claim(first), first);
    std::ofstream(first) << "ID3";
    fs::create_hard_link(first, second);
    EXPECT_EQ(CBatchOutputPaths({}, true).Claim(second), second); // not written by that batch
    EXPECT_FALSE(batch.HoldsWrittenOutput(second));
    batch.MarkWritten(first);
    EXPECT_EQ(batch.Claim(second), (folder / "A (2).mp3").string());
    // What the commit asks before it replaces a name.
    EXPECT_TRUE(batch.HoldsWrittenOutput(second));
}

namespace
{
bool IsValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}
}

// Every output name, numbered or not, portable or not, fits into one file
// name and stays valid UTF-8, and so does its hidden name while it is
// written: each is made on disk for real.
TEST(OutputNames, EveryNameFitsIsValidUtf8AndIsPortableWhenAsked)
{
    testsupport::TestFolder dir;
    const struct
    {
        std::string stem;
        std::string portable; // the portable output's stem, when it is short
    } stems[] = {
        {"song", "song"},
        {"Grüße", "Grüße"},
        {"日本語の歌", "日本語の歌"},
        {Repeat("a", 250), {}},
        {Repeat("a", 249), {}},
        {Repeat("ü", 125), {}},
        {"a" + Repeat("語", 83), {}},
        {Repeat("語", 84), {}},
        {"CON", "CON_"},
        {"lpt1", "lpt1_"},
        {"Aux.live", "Aux_.live"},
        {"COM10", "COM10"},
        {"a\\b", "a_b"},
        {"a:b", "a_b"},
        {"a*b", "a_b"},
        {"a?b", "a_b"},
        {"a\"b", "a_b"},
        {"a<b", "a_b"},
        {"a>b", "a_b"},
        {"a|b", "a_b"},
        {"a\x01"
         "b\x7f",
         "a_b_"},
        {"a\xc2\x85z", "a_z"},
        {"trailing...", "trailing"},
        {"spaces. . ", "spaces"},
        {"...", "_"},
        {"", "_"}, // a source named only ".wma"
    };
    for (const auto& s : stems)
    {
        for (const bool portable : {false, true})
        {
            for (const bool numbered : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "stem of " << s.stem.size() << " bytes \"" << s.stem.substr(0, 12)
                                                << "\", portable " << portable << ", numbered " << numbered);
                fs::remove_all(dir.Root());
                fs::create_directories(dir.Root());
                OutputSettings settings = Settings(1, dir.Root().string());
                settings.m_nPortableNames = portable ? 1 : 0;
                const std::string wanted = MakeOutputFilePath("/music/" + s.stem + ".wma", settings);
                ASSERT_EQ(fs::path(wanted).parent_path(), dir.Root());
                if (numbered)
                    std::ofstream(wanted).close();
                CBatchOutputPaths batch({});
                const std::string output = batch.Claim(wanted);
                const std::string name = fs::path(output).filename().string();

                EXPECT_LE(name.size(), 255u);
                EXPECT_TRUE(IsValidUtf8(name));
                EXPECT_TRUE(name.ends_with(numbered ? " (2).mp3" : ".mp3")) << name;
                if (s.stem.empty())
                {
                    EXPECT_EQ(name.front(), '_') << "not the hidden \".mp3\"";
                }
                EXPECT_FALSE(OutputNameProblem(output));
                const std::string stem = name.substr(0, name.size() - (numbered ? 8 : 4));
                if (!s.portable.empty() && portable)
                {
                    EXPECT_EQ(stem, s.portable);
                }
                else if (s.stem.size() < 240 && !s.stem.empty())
                {
                    EXPECT_EQ(stem, s.stem);
                }
                if (portable)
                {
                    EXPECT_EQ(stem.find_first_of("\\:*?\"<>|\x01\x7f"), std::string::npos) << stem;
                }
                // A long stem is cut, and only as far as needed.
                if (s.stem.size() >= 240)
                {
                    EXPECT_TRUE(s.stem.starts_with(stem));
                    EXPECT_GT(name.size(), 255u - 4);
                }

                // The hidden name fits as well, and both can exist.
                failure::Reason reason = failure::Reason::UnexpectedError;
                auto pending = CPendingOutput::Create(output, reason);
                ASSERT_TRUE(pending) << failure::Text(reason);
                const std::string hidden = pending->Path().filename().string();
                EXPECT_LE(hidden.size(), 255u);
                EXPECT_TRUE(IsValidUtf8(hidden));
                EXPECT_EQ(pending->Commit(output, false, reason), CPendingOutput::CommitResult::Committed)
                    << failure::Text(reason);
                EXPECT_TRUE(fs::exists(output));
            }
        }
    }
}

TEST(OutputNames, SubfoldersKeptInTheOutputFolderArePortableWhenAsked)
{
    OutputSettings settings = Settings(1, "/out");
    settings.m_nPortableNames = 1;
    EXPECT_EQ(MakeOutputFilePath("/music/A/B/01.wma", settings, "What? Band./Live: CON"),
              "/out/What_ Band/Live_ CON/01.mp3");
    EXPECT_EQ(MakeOutputFilePath("/music/A/B/01.wma", settings, "nul/x"), "/out/nul_/x/01.mp3");
    settings.m_nPortableNames = 0;
    EXPECT_EQ(MakeOutputFilePath("/music/A/B/01.wma", settings, "What? Band./Live: CON"),
              "/out/What? Band./Live: CON/01.mp3");
}

// A name taken between the claim and the commit is numbered again from the
// name as it was wanted: song (3).mp3, never song (2) (2).mp3.
TEST(OutputNames, ANameTakenBeforeTheCommitIsNumberedFromTheUnnumberedName)
{
    testsupport::TestFolder dir;
    const std::string wanted = (dir / "song.mp3").string();
    std::ofstream(wanted).close();
    CBatchOutputPaths batch({});
    const std::string first = batch.Claim(wanted);
    EXPECT_EQ(first, (dir / "song (2).mp3").string());
    std::ofstream(first).close(); // another program was quicker
    EXPECT_EQ(batch.Claim(wanted), (dir / "song (3).mp3").string());
}

// FUSE mounts of memory-card and Windows file systems, by the type the mount
// table gives them, are known as such; other FUSE mounts are not.
TEST(FolderFileSystem, FuseMountsOfWindowsFileSystemsAreKnownByTheirType)
{
    for (const char* type : {"fuseblk", "fuse.exfat", "fuseblk.ntfs-3g", "fuse.ntfs", "fuse.fusefat", "fuse.vfat",
                             "fuse.exFAT"})
        EXPECT_TRUE(IsWindowsFamilyFuseType(type)) << type;
    for (const char* type : {"fuse", "fuse.sshfs", "fuse.mergerfs", "fusectl", "ext4", "vfat-fuse", ""})
        EXPECT_FALSE(IsWindowsFamilyFuseType(type)) << type;
}

// Names meet as a folder that ignores case would have them meet: beyond A-Z,
// composed or not; names that differ otherwise stay apart.
TEST(FolderFileSystem, NamesAreComparedAfterUnicodeCaseFolding)
{
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Song.mp3", "song.MP3", true},
        {"\xc3\x89t\xc3\xa9.mp3", "\xc3\xa9t\xc3\xa9.mp3", true},        // Été, été
        {"E\xcc\x81t\xc3\xa9.mp3", "\xc3\xa9t\xc3\xa9.mp3", true},       // E + combining acute, é
        {"\xce\xa3\xce\x9f\xce\xa6.mp3", "\xcf\x83\xce\xbf\xcf\x86.mp3", true}, // ΣΟΦ, σοφ
        {"Stra\xc3\x9f" "e.mp3", "STRASSE.mp3", true},                  // Straße
        {"\xc3\xa9t\xc3\xa9.mp3", "ete.mp3", false},
        {"a\xff.mp3", "A\xff.mp3", true}, // not UTF-8: A-Z only
        {"a\xff.mp3", "a\xfe.mp3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldedName(c.a) == FoldedName(c.b), c.same) << c.a << " / " << c.b;
}
