/*
 * Puts the files embedded in the program onto disk, trying the program's folder and then the data
 * one. ensureAssets walks the candidates, layAssets lays one whole set into a folder, and layFile
 * handles a single file, skipping it when the copy on disk already has the right length. An error
 * in any file gives up that folder and moves on to the next.
 */
#include "core/assets.h"

#include "base/gunzip.h"
#include "base/paths.h"
#include "platform/asset_file.h"
#include "platform/exe_dir.h"
#include "state/data_dir.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kExecutable = fs::perms(0755);
constexpr fs::perms kData = fs::perms(0644);
constexpr std::string_view kCoreLicenses = "assets/core-licenses.gz";

}  // namespace

coreAssets::coreAssets(std::span<const embeddedFile> files, appLog& log, folders places)
    : files_(files), log_(log), places_(std::move(places)) {}

// The folders are passed as functions, so dataDir is not asked for unless the program's folder has
// failed.
coreAssets::coreAssets(std::span<const embeddedFile> files, appLog& log)
    : coreAssets(files, log, {.program = exeDir, .data = [] { return dataDir() / "core"; }}) {}

status coreAssets::ensureAssets() {
    for (const auto& candidate : {places_.program, places_.data}) {
        fs::path folder = candidate();
        status laid = layAssets(folder);
        if (laid) {
            // Set only after the whole set is in place; a folder that failed halfway keeps the
            // files already written but never becomes the core folder.
            coreDir_ = folder;
            return {};
        }
        log_.logf("не выложить ядро в %s: %v", pathToUtf8(folder), laid.error());
    }
    return fail("Не удалось подготовить ядро: ни папка с программой, ни папка пользователя не открылись на запись."
                "\n\nПопробуйте перенести zarn.exe в другое место.");
}

status coreAssets::layAssets(const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, ec);
    if (ec) return fail(format("не создать папку %s: %s", pathToUtf8(folder), ec.message()));
    if (status laid = layFile(folder, kCoreExeName, "assets/core.gz", true, kExecutable); !laid) return laid;
    if (status laid = layFile(folder, kGeoSiteName, "assets/geosite-zarn.dat", false, kData); !laid) return laid;
    if (status laid = layFile(folder, kGeoIPName, "assets/geoip-zarn.dat", false, kData); !laid) return laid;
    // The licences are optional in the embedded set: without them the layout is complete and
    // succeeds.
    if (!findEmbedded(files_, kCoreLicenses)) return {};
    return layFile(folder, kCoreLicensesName, kCoreLicenses, true, kData);
}

status coreAssets::layFile(const fs::path& folder, std::string_view name, std::string_view embeddedPath, bool decompress,
                           fs::perms permission) {
    const embeddedFile* file = findEmbedded(files_, embeddedPath);
    if (!file) return fail(format("в программе нет файла %s", embeddedPath));
    fs::path target = folder / pathFromUtf8(name);
    // The size test reads the decompressed length from the gzip trailer: a kept file costs no
    // inflating.
    std::uint64_t size = file->bytes.size();
    if (decompress) {
        result<std::uint32_t> stored = gzipSize(file->bytes);
        if (!stored) return std::unexpected(stored.error());
        size = *stored;
    }
    std::error_code ec;
    // The gzip trailer holds the length modulo 2^32, so the length on disk is reduced the same
    // way: 5368709120 bytes compare as 1073741824. A missing file sets ec and goes on to be
    // written.
    if (std::uintmax_t onDisk = fs::file_size(target, ec); !ec && (decompress ? onDisk % (1ull << 32) : onDisk) == size)
        return {};
    // Declared outside the branch because content may view it until the write is done.
    std::string inflated;
    std::string_view content = file->text();
    if (decompress) {
        result<std::string> plain = gunzip(file->bytes);
        if (!plain) return std::unexpected(plain.error());
        inflated = std::move(*plain);
        content = inflated;
    }
    log_.logf("выкладываю %s", pathToUtf8(target));
    fs::remove(target, ec);  // a file that cannot be deleted may still take the write
    return writeAssetFile(target, content, permission);
}

}  // namespace zarn
