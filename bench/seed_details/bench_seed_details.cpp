// Usage: bench_seed_details [--files N] [--rounds R] — makes a multi-file seed of N files (about
// 1 MB of .torrent by default), then times reading it and showing its contents in the details
// window, file tree painted; prints the medians of the wall-clock time and of the window
// thread's CPU time, and a last `summary` line with details_ms.
// Needs no servers.
#include "core/catalogue_access.h"
#include "core/torrent_info.h"
#include "tests/support/torrent_maker.h"
#include "ui/fonts.h"
#include "ui/seed_details_window.h"

#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace farrowlind;

namespace {

// Folders of a couple of hundred files each, with names of a realistic length.
std::string manyFilesSeed(int files)
{
    testing::TorrentSeed seed;
    seed.name = "collection-of-many-small-files";
    for (int i = 0; i < files; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "disc-%03d/track-%05d-some-long-title.flac", i / 200, i);
        seed.files.push_back({path, 1000 + i % 5000});
    }
    seed.pieceSize = 64 * 1024;
    seed.trackers = {"udp://tracker.example.org:6969/announce"};
    return testing::makeTorrent(seed);
}

// The window thread's own CPU time: what the step costs on an idle machine, whatever the load.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installFontFallbacks();
    int files = 15000;
    int rounds = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::max(2, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string bytes = manyFilesSeed(files);

    DirectCatalogueAccess access{DatabaseSettings{}, FtpSettings{}};
    SeedDetailsWindow window(access, {"1", "user", "title", "1KB", "2024-12-01 00:00:00", "0"}, {});
    window.show();
    QApplication::processEvents();
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("文件列表"));

    std::vector<double> times;
    std::vector<double> readTimes;
    std::vector<double> cpuTimes;
    std::size_t shownFiles = 0;
    for (int round = 0; round < rounds; ++round) {
        window.showContents(std::nullopt, QString());
        QApplication::processEvents();
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = threadCpuMs();
        const std::optional<TorrentInfo> info = readTorrent(bytes);
        readTimes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        window.showContents(info, QString());
        window.repaint();   // laid out and painted, the tree's visible rows included
        tree->viewport()->repaint();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        cpuTimes.push_back(threadCpuMs() - cpuStarted);
        shownFiles = info ? info->files.size() : 0;
    }
    const double detailsMs = median(times);
    std::printf("%-34s median %9.1f ms\n", "read the seed file", median(readTimes));
    std::printf("%-34s median %9.1f ms   %zu files, %.2f MB of .torrent\n", "read and show the contents",
                detailsMs, shownFiles, static_cast<double>(bytes.size()) / (1024.0 * 1024.0));
    std::printf("%-34s median %9.1f ms   of the window thread's CPU\n", "the same, CPU time", median(cpuTimes));
    std::printf("summary files=%zu torrent_bytes=%zu details_ms=%.1f details_cpu_ms=%.1f goal_ms=50\n", shownFiles,
                bytes.size(), detailsMs, median(cpuTimes));
    return shownFiles == static_cast<std::size_t>(files) ? 0 : 1;
}
