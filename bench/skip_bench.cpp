// What "skip" costs on a library that has not changed since it was
// converted:
//
//   skip_bench [FILES]
//
// Makes FILES (default 1,000) copies of one 2-second WMA file in a folder,
// converts the folder with `vornal-convert --existing skip` into an empty
// output folder, then runs the same command again, when every output is up
// to date. Prints both times and their ratio (second / first); the goal is
// under 0.05. Also checks that the second run left every output as it was.

#include "bench/BenchSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

namespace
{
using namespace bench;

// Each output's inode and modification time.
std::map<std::string, std::tuple<ino_t, long, long>> Outputs(const fs::path& folder)
{
    std::map<std::string, std::tuple<ino_t, long, long>> outputs;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        struct stat info
        {
        };
        if (lstat(entry.path().c_str(), &info) == 0)
            outputs[entry.path().filename().string()] = {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    }
    return outputs;
}
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const fs::path dir = fs::temp_directory_path() / "kestrune-skip-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::vector<std::string> sources;
    if (!MakeCopies(dir / "library", "song", count, 2, sources))
    {
        std::fprintf(stderr, "cannot make the library\n");
        return 1;
    }
    std::vector<std::string> args = ConverterArgs(argv[0], dir / "out", {(dir / "library").string()});
    args.insert(args.begin() + 1, {"--existing", "skip"});

    auto start = Clock::now();
    if (Run(args) != 0)
    {
        std::fprintf(stderr, "the first run failed\n");
        return 1;
    }
    const double first = Seconds(Clock::now() - start);
    const auto converted = Outputs(dir / "out");

    start = Clock::now();
    if (Run(args) != 0)
    {
        std::fprintf(stderr, "the second run failed\n");
        return 1;
    }
    const double second = Seconds(Clock::now() - start);
    const bool unchanged = Outputs(dir / "out") == converted && converted.size() == sources.size();

    std::printf("%d two-second WMA files with --existing skip:\n", count);
    std::printf("  first run (converts every file)   %.2f s\n", first);
    std::printf("  second run (every file up to date) %.2f s\n", second);
    std::printf("ratio (second / first): %.4f (goal: under 0.05)\n", second / first);
    std::printf("outputs left as they were: %s\n", unchanged ? "yes" : "NO");
    fs::remove_all(dir);
    return unchanged ? 0 : 1;
}
