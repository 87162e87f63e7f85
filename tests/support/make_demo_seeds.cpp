// Usage: make_demo_seeds FOLDER — writes the demo rows' seed files (db/demo_seeds) into FOLDER.
// The files are committed; run this only to make them again, then set each row's dx in
// db/demo_rows.sql to the size it prints.
#include "core/seed_catalogue.h"
#include "tests/support/torrent_maker.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using farrowlind::testing::TorrentSeed;

namespace {

constexpr std::int64_t mib = 1024 * 1024;
// A fixed date, so that making the files again gives the same bytes.
constexpr std::int64_t madeOn = 1733011200;   // 2024-12-01 00:00 UTC

// Sets everything the four demo seeds share plus the given name, piece size, version and salt;
// each caller still adds either singleSize or files. The fixed creation date keeps the output the
// same from run to run.
TorrentSeed demoSeed(std::string name, int pieceSize, TorrentSeed::Version version, unsigned char salt)
{
    TorrentSeed seed;
    seed.name = std::move(name);
    seed.pieceSize = pieceSize;
    seed.version = version;
    seed.salt = salt;
    seed.trackers = {"udp://tracker.farrowlind.invalid:6969/announce",
                     "https://tracker.farrowlind.invalid/announce"};
    seed.comment = "Farrowlind demo seed: the pieces name no real data";
    seed.creator = "Farrowlind make_demo_seeds";
    seed.creationDate = madeOn;
    return seed;
}

struct DemoFile {
    const char* fileName;
    TorrentSeed seed;
};

std::vector<DemoFile> demoFiles()
{
    using Version = TorrentSeed::Version;
    // Piece sizes come from mib: 2 * mib is 2097152 bytes and mib / 2 is 524288. Each fits in the
    // int that pieceSize takes.
    TorrentSeed ubuntu = demoSeed("ubuntu-24.04-desktop-amd64.iso", static_cast<int>(2 * mib), Version::V1, 1);
    // Single-file seeds set singleSize, while the multi-file seeds below set files as path and
    // size pairs instead.
    ubuntu.singleSize = 6114656256;
    TorrentSeed debian = demoSeed("debian-12.8.0-amd64-netinst.iso", static_cast<int>(mib / 2), Version::V1, 2);
    debian.singleSize = 661651456;
    TorrentSeed bunny = demoSeed("big_buck_bunny_1080p", static_cast<int>(mib / 2), Version::Hybrid, 3);
    bunny.files = {{"big_buck_bunny_1080p_h264.mov", 725106140},
                   {"subtitles/big_buck_bunny.zh.srt", 4096},
                   {"subtitles/big_buck_bunny.en.srt", 3950},
                   {"poster.jpg", 190233}};
    TorrentSeed sintel = demoSeed("sintel_4k", static_cast<int>(4 * mib), Version::V2, 4);
    sintel.files = {{"sintel-4k.mkv", 4525146112}, {"sintel.zh.srt", 7280}, {"readme.txt", 612}};
    // Each entry pairs the name written into FOLDER with its seed, and the files are written in
    // this order.
    return {{"ubuntu-24.04-desktop-amd64.iso.torrent", ubuntu},
            {"debian-12.8.0-amd64-netinst.iso.torrent", debian},
            {"big_buck_bunny_1080p.torrent", bunny},
            {"sintel_4k.torrent", sintel}};
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument count other than one folder stops here with status 2, before any file is
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const DemoFile& demo : demoFiles()) {
        const std::string bytes = farrowlind::testing::makeTorrent(demo.seed);
        // Binary mode writes the torrent bytes without any newline translation.
        std::ofstream(std::string(argv[1]) + "/" + demo.fileName, std::ios::binary) << bytes;
        // The printed size is seedSizeKb of the torrent file's byte length, the value to copy into
        // that row's dx.
        std::printf("%s %dKB\n", demo.fileName, farrowlind::SeedCatalogue::seedSizeKb(bytes.size()));
    }
    return 0;
}
