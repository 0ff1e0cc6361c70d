/*
 * Checks how the path of an output file is chosen, which takes two steps. MakeOutputFilePath looks
 * at one source and the settings and gives the wanted path; CBatchOutputPaths then hands the paths
 * out one by one and numbers those that would hit a source, an earlier claim or something already
 * on disk. A batch object remembers its claims, so the order of the calls decides who gets the
 * plain name. Many cases are plain strings whose folders need not exist; where links matter, real
 * files are made, because only the file system can tell that two paths meet.
 */
#include "convert/OutputNaming.h"

#include "settings/OutputSettings.h"

#include "support/Files.h"
#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
// Sets up a record in memory only; nothing is saved, so these tests leave the stored settings
// alone.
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
    // With folderChoose 0 the folder is ignored and the prefix is added; with any other value used
    // here, 4 included, the folder is used and the prefix dropped. Only the last extension goes:
    // my.song.wmv keeps "my.song". Paths are compared in normal form but returned as written,
    // which is why "/music/./" survives in its output although it was recognised as the source's
    // own folder.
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
        // Names the row in a failure message; the loop goes on after a mismatch, so one run shows
        // all the wrong rows.
        SCOPED_TRACE(std::string(c.source) + " | " + std::to_string(c.folderChoose) + " | " + c.folder);
        EXPECT_EQ(MakeOutputFilePath(c.source, Settings(c.folderChoose, c.folder)), c.output);
    }
}

TEST(MakeOutputFilePath, UsesThePrefixOnlyBesideTheSource)
{
    // The prefix is put between name and extension exactly as given, space and brackets included.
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

    // By text, link/song.mp3 and real/song.mp3 are different paths, yet writing one would destroy
    // the other. The prefix is therefore added, and the result keeps the folder as the settings
    // spell it.
    EXPECT_EQ(MakeOutputFilePath((base / "real" / "song.mp3").string(), Settings(1, (base / "link").string())),
              (base / "link" / "song_out.mp3").string());
}

TEST(SplitSourcePath, PeriodsInFoldersDoNotMakeAnExtension)
{
    // The folder keeps its closing slash and the extension its period, so the three parts joined
    // together give the source path again.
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
    // None of the wanted outputs is a source here, so the numbers below come from earlier claims
    // alone. Numbering starts at 2, for the second file of that name.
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
    // The plain name and number 2 are both sources, so the search goes on to 3. A number is tested
    // like any other name, not just counted up from the claims.
    EXPECT_EQ(batch.Claim("/m/x_out.mp3"), "/m/x_out (3).mp3");
    EXPECT_EQ(batch.Claim("/m/x_out_out.mp3"), "/m/x_out_out.mp3");
    // Without an extension the number goes at the very end.
    EXPECT_EQ(batch.Claim("/m/noext"), "/m/noext (2)");
}

TEST(BatchOutputPaths, SourcesAreKnownOnDiskNotOnlyByName)
{
    const testsupport::TestFolder base;
    fs::create_directories(base / "real");
    std::ofstream(base / "real" / "s.mp3") << "ID3";
    std::ofstream(base / "real" / "other.mp3") << "old output";
    fs::create_directory_symlink(base / "real", base / "link");

    // A source is protected in both modes: permission to replace existing files does not reach it.
    for (bool replace : {false, true})
    {
        SCOPED_TRACE(replace);
        CBatchOutputPaths batch({(base / "real" / "s.mp3").string()}, replace);
        EXPECT_EQ(batch.Claim((base / "link" / "s.mp3").string()), (base / "link" / "s (2).mp3").string());
    }
    // A file that is no source of the list is kept, unless replacing was chosen.
    EXPECT_EQ(CBatchOutputPaths({}).Claim((base / "real" / "other.mp3").string()),
              (base / "real" / "other (2).mp3").string());
    // A new batch object, so the claim above cannot be the reason for a different answer; only the
    // replace flag differs.
    EXPECT_EQ(CBatchOutputPaths({}, true).Claim((base / "real" / "other.mp3").string()),
              (base / "real" / "other.mp3").string());
}

TEST(BatchOutputPaths, WithTheOutputRuleKeepsAWholeBatchApart)
{
    // Two files of the same name from different folders, and an MP3 source
    // that already lies in the specific folder.
    const std::vector<std::string> sources = {"/a/song.wma", "/b/song.wma", "/out/song.mp3"};
    const OutputSettings settings = Settings(1, "/out");
    // The whole list is passed in before the first claim. That is how the first file can avoid
    // /out/song.mp3, a source whose own turn comes last.
    CBatchOutputPaths batch(sources);
    std::vector<std::string> outputs;
    for (const std::string& source : sources)
        outputs.push_back(batch.Claim(MakeOutputFilePath(source, settings)));
    // Both songs want /out/song.mp3, which is a source, and get 2 and 3. The third would be its
    // own source, so MakeOutputFilePath already gave it the prefix, and that name is free.
    EXPECT_EQ(outputs, (std::vector<std::string>{"/out/song (2).mp3", "/out/song (3).mp3", "/out/song_out.mp3"}));
}

// Replacing is limited to files and links that lead to no source. A folder cannot be replaced by a
// file, and anything that is a source under another name stays untouched in both modes.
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
        // The second file is not passed to the batch, so a link to it counts as an ordinary
        // existing entry.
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
            // A check that follows the link would report that nothing is there. The link itself
            // has to be looked at for the name to count as taken.
            fs::create_symlink(in / "missing.mp3", path);
            break;
        case There::Folder:
            fs::create_directory(path);
            break;
        case There::SymlinkToSource:
            fs::create_symlink(source, path);
            break;
        case There::HardLinkOfSource:
            // Two equal names for one file, with no link to follow. Resolving the path does not
            // reveal the source; the files themselves have to be compared.
            fs::create_hard_link(source, path);
            break;
        }
        // Each claim gets its own batch, or the second would meet the first one's claim. Claiming
        // creates no file, so both see the same disk.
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
    // Leads out of "real": the parent of real/jump is "elsewhere", since the link ends in
    // elsewhere/deep. Simply striking out "jump/.." from the text would give "real" instead.
    fs::create_directory_symlink(base / "elsewhere" / "deep", base / "real" / "jump");
    const std::string real = (base / "real").string(), elsewhere = (base / "elsewhere").string();

    for (bool replace : {false, true})
    {
        SCOPED_TRACE(replace);
        CBatchOutputPaths batch({}, replace);
        // No file is written in this test, so the names clash through claims alone and both modes
        // give the same answers.
        EXPECT_EQ(batch.Claim(real + "/x.mp3"), real + "/x.mp3");
        EXPECT_EQ(batch.Claim((base / "link" / "x.mp3").string()), (base / "link" / "x (2).mp3").string());
        // This is real/x.mp3 a third time. Number 2 is taken too, though it was claimed through
        // the link, so the numbered names are also compared by where they lead.
        EXPECT_EQ(batch.Claim(real + "/sub/../x.mp3"), real + "/sub/../x (3).mp3");
        // ".." after a symlinked folder leads where the kernel says, here
        // into "elsewhere", not back into "real".
        EXPECT_EQ(batch.Claim(real + "/jump/../x.mp3"), real + "/jump/../x.mp3");
        // The claim before this one already stands for this very file, so the direct spelling has
        // to take a number.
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

    // Replacing is allowed here so that the mere existence of a file is no reason to avoid its
    // name.
    CBatchOutputPaths batch({}, true);
    EXPECT_EQ(batch.Claim(first), first);
    std::ofstream(first) << "ID3";
    fs::create_hard_link(first, second);
    EXPECT_EQ(CBatchOutputPaths({}, true).Claim(second), second); // not written by that batch
    // When the name was claimed there was no file yet to compare others with. Once it is written,
    // this call lets the batch know the file itself, and the next claim finds it under its second
    // name.
    batch.MarkWritten(first);
    EXPECT_EQ(batch.Claim(second), (folder / "A (2).mp3").string());
}
