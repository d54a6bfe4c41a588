/*
 * Checks how the core and its data files get from the program to disk, and where they go when a
 * folder refuses them. The AssetLayout tests run whole program starts in a sandbox: start() builds
 * a new log and a new coreAssets and calls ensureAssets, then the test compares the log lines, the
 * chosen folder and the files on disk. Locking the program folder with unwritable forces the move
 * to the data folder. The LayFile and LayAssets tests pass small hand-made embedded files instead
 * of the built-in ones, so that damaged and absent entries can be staged.
 */
#include "core/assets.h"
#include "platform/exe_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/gunzip.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::sandbox;

// Makes a folder and the files in it unwritable for the test, also for root (which permission
// bits do not stop), and writable again when it goes.
class unwritable {
public:
    // The list of paths is taken once and without descending into subfolders. The mode is changed
    // before the immutable flag is set, because an immutable folder refuses a chmod.
    explicit unwritable(fs::path folder) : folder_(std::move(folder)) {
        for (const auto& entry : fs::directory_iterator(folder_)) paths_.push_back(entry.path());
        paths_.push_back(folder_);
        fs::permissions(folder_, fs::perms(0555));
        ok_ = true;
        // The call stands before && so that it runs for each path, even after an earlier one has
        // failed.
        for (const fs::path& path : paths_) ok_ = setImmutable(path, true) && ok_;
    }
    // Undoes the constructor in reverse: the flag has to go first, or the chmod would be refused.
    // The error_code overload keeps a failed chmod from throwing out of a destructor.
    ~unwritable() {
        for (const fs::path& path : paths_) setImmutable(path, false);
        std::error_code ec;
        fs::permissions(folder_, fs::perms(0755), ec);
    }
    unwritable(const unwritable&) = delete;
    unwritable& operator=(const unwritable&) = delete;
    // False where neither the file system nor the permissions can refuse a write.
    bool holds() const { return geteuid() != 0 || ok_; }

private:
    // Sets or clears the immutable flag, which stops root too. Other users may not change it, and
    // for them the folder's mode does the work, so the function reports success without touching
    // the file.
    static bool setImmutable(const fs::path& path, bool on) {
        if (geteuid() != 0) return true;
        // O_NONBLOCK keeps the open from waiting if the entry is a FIFO.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The flags are written back as a whole, so they must have been read first: after a failed
        // read the && skips this write, which would otherwise clear the file's other flags.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    fs::path folder_;
    std::vector<fs::path> paths_;
    bool ok_ = false;
};

// Gives each test a program folder and a data folder inside one sandbox. Neither folder exists
// until the test or coreAssets creates it.
class AssetLayout : public ::testing::Test {
protected:
    fs::path program() const { return box / "program"; }
    fs::path dataCore() const { return box / "data" / "core"; }

    // One program start: a fresh layout with its own log.
    status start() {
        // The second callback returns a constant, the "T" that opens each expected line, so log
        // lines can be compared as whole strings. Replacing the log here is what lets lines() show
        // the latest start alone.
        log = std::make_unique<appLog>([this] { return box / "zarn.log"; }, [] { return std::string("T"); });
        assets = std::make_unique<coreAssets>(coreFiles(), *log, coreAssets::folders{
                                                                     .program = [this] { return program(); },
                                                                     .data = [this] { return dataCore(); },
                                                                 });
        return assets->ensureAssets();
    }
    std::vector<std::string> lines() const { return log->recentLog(); }
    // The three files, and the core's licence texts where this build carries them.
    std::vector<std::string> laidOut(const fs::path& folder) const {
        // The order matters, since the tests compare the log with this list element by element:
        // the core first, then geosite, geoip and, if embedded, the licence texts.
        std::vector<std::string> files{"T выкладываю " + (folder / "xray.exe").string(),
                                       "T выкладываю " + (folder / "geosite.dat").string(),
                                       "T выкладываю " + (folder / "geoip.dat").string()};
        if (findEmbedded(coreFiles(), "assets/core-licenses.gz"))
            files.push_back("T выкладываю " + (folder / "xray-licenses.txt").string());
        return files;
    }

    sandbox box;
    std::unique_ptr<appLog> log;
    std::unique_ptr<coreAssets> assets;
};

// The name must be one that this build embeds, because the lookup result is dereferenced without a
// check.
std::string embedded(std::string_view name) { return std::string(findEmbedded(coreFiles(), name)->text()); }

TEST_F(AssetLayout, FirstStartLaysTheFilesBesideTheProgram) {
    fs::create_directories(program());
    ASSERT_TRUE(start());
    EXPECT_EQ(assets->coreDir(), program());
    EXPECT_EQ(lines(), laidOut(program()));
    // When the program folder takes the files, the data folder is not even created.
    EXPECT_FALSE(fs::exists(dataCore()));

    // The core is embedded compressed and has to be inflated for the comparison, while the geo
    // files are stored as they are and differ only in name on disk.
    auto core = gunzip(findEmbedded(coreFiles(), "assets/core.gz")->bytes);
    ASSERT_TRUE(core);
    EXPECT_EQ(readFile(program() / "xray.exe"), *core);
    EXPECT_EQ(readFile(program() / "geosite.dat"), embedded("assets/geosite-zarn.dat"));
    EXPECT_EQ(readFile(program() / "geoip.dat"), embedded("assets/geoip-zarn.dat"));
    EXPECT_EQ(fs::status(program() / "xray.exe").permissions() & fs::perms(0777), fs::perms(0755));
    EXPECT_EQ(fs::status(program() / "geoip.dat").permissions() & fs::perms(0777), fs::perms(0644));
}

// The program folder is not created beforehand, so the first start also shows that ensureAssets
// makes it.
TEST_F(AssetLayout, SecondStartWritesNothing) {
    ASSERT_TRUE(start());
    struct stat before {};
    ASSERT_EQ(::stat((program() / "xray.exe").c_str(), &before), 0);
    ASSERT_TRUE(start());
    struct stat after {};
    ASSERT_EQ(::stat((program() / "xray.exe").c_str(), &after), 0);
    EXPECT_TRUE(lines().empty());
    // The two checks complement each other: a new inode would reveal a file replaced by rename, a
    // new modification time one rewritten in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(assets->coreDir(), program());
}

TEST_F(AssetLayout, UnwritableProgramFolderWithTheFilesIsUsed) {
    ASSERT_TRUE(start());
    // Locked only after the first start has put the files there. The second start must then accept
    // the folder for what it holds, without needing to write to it.
    unwritable locked(program());
    if (!locked.holds()) GTEST_SKIP() << "this file system cannot refuse root a write";
    ASSERT_TRUE(start());
    EXPECT_EQ(assets->coreDir(), program());
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(fs::exists(dataCore()));
}

TEST_F(AssetLayout, UnwritableProgramFolderSendsTheFilesToTheDataFolder) {
    const struct {
        const char* name;
        std::string exeOnDisk;  // empty: no file
    } cases[] = {{"files missing", ""}, {"core of another size", "an older core"}};
    for (const auto& [name, exeOnDisk] : cases) {
        SCOPED_TRACE(name);
        // This works on the second pass because locked is destroyed at the end of each pass, which
        // makes the folder removable again.
        fs::remove_all(program());
        fs::remove_all(dataCore());
        fs::create_directories(program());
        if (!exeOnDisk.empty()) box.write("program/xray.exe", exeOnDisk);
        unwritable locked(program());
        if (!locked.holds()) GTEST_SKIP() << "this file system cannot refuse root a write";

        ASSERT_TRUE(start());
        EXPECT_EQ(assets->coreDir(), dataCore());
        // Expected are the attempt on the program folder, its failure, and then one line per file
        // in the data folder: 2 + 3 = 5 lines, or 6 with the licence texts.
        std::vector<std::string> got = lines();
        // The attempt on the program folder stops at its first file.
        ASSERT_EQ(got.size(), 2 + laidOut(dataCore()).size());
        EXPECT_EQ(got[0], laidOut(program())[0]);
        EXPECT_TRUE(got[1].starts_with("T не выложить ядро в " + program().string() + ": не записать ")) << got[1];
        EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), laidOut(dataCore()));
        EXPECT_EQ(fs::file_size(dataCore() / "xray.exe"), gunzip(findEmbedded(coreFiles(), "assets/core.gz")->bytes)->size());
        if (!exeOnDisk.empty()) {
            // The refused attempt must leave the older core as it was, neither truncated nor
            // removed.
            EXPECT_EQ(readFile(program() / "xray.exe"), exeOnDisk);
        }
    }
}

TEST_F(AssetLayout, DamagedFileOfTheRightSizeStays) {
    ASSERT_TRUE(start());
    // Zero bytes of exactly the original length: a start compares sizes, not contents, so it keeps
    // this file and logs nothing.
    std::string damaged(fs::file_size(program() / "geoip.dat"), '\0');
    box.write("program/geoip.dat", damaged);
    ASSERT_TRUE(start());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(readFile(program() / "geoip.dat"), damaged);
}

TEST_F(AssetLayout, NoFolderTakesTheFiles) {
    fs::create_directories(program());
    unwritable locked(program());
    if (!locked.holds()) GTEST_SKIP() << "this file system cannot refuse root a write";
    // A regular file named "data" makes it impossible to create data/core, for root as well, so
    // this half of the test needs no lock.
    box.write("data", "a file where the data folder should be");

    status laid = start();
    ASSERT_FALSE(laid);
    EXPECT_EQ(laid.error().message,
              "Не удалось подготовить ядро: ни папка с программой, ни папка пользователя не открылись на запись.\n\n"
              "Попробуйте перенести zarn.exe в другое место.");
    std::vector<std::string> got = lines();
    // The program folder gives two lines, the attempt and its failure. The data folder gives only
    // a failure, because creating the folder fails before a first file is announced.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[1].starts_with("T не выложить ядро в " + program().string() + ": "));
    EXPECT_TRUE(got[2].starts_with("T не выложить ядро в " + dataCore().string() + ": не создать папку "));
    EXPECT_TRUE(assets->coreDir().empty());
}

TEST(LayFile, ReportsDamagedAndMissingEmbeddedFiles) {
    sandbox box;
    appLog log([&box] { return box / "zarn.log"; });
    static const unsigned char notGzip[] = {'p', 'l', 'a', 'i', 'n'};
    static const unsigned char cut[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff, 0x4b};
    const embeddedFile files[] = {{"assets/plain.gz", notGzip}, {"assets/cut.gz", cut}};
    // These folders play no part in the test: layFile is given its target folder directly in each
    // call.
    coreAssets assets(files, log, {.program = [] { return fs::path("."); }, .data = [] { return fs::path("."); }});

    const struct {
        const char* path;
        const char* start;
    } cases[] = {
        {"assets/plain.gz", "gzip: "},
        {"assets/cut.gz", "gzip: "},
        {"assets/none.gz", "в программе нет файла assets/none.gz"},
    };
    for (const auto& [path, start] : cases) {
        status laid = assets.layFile(box.path(), "xray.exe", path, true, fs::perms(0755));
        ASSERT_FALSE(laid) << path;
        EXPECT_TRUE(laid.error().message.starts_with(start)) << laid.error().message;
    }
    EXPECT_FALSE(fs::exists(box / "xray.exe"));
    // An empty log shows the order inside layFile: the embedded file is found and inflated before
    // the line about laying it out is written, so bad data leaves neither a log line nor a file.
    EXPECT_TRUE(log.recentLog().empty());
}

// The damaged data serves as a detector. Inflating it fails, so a successful layFile proves that
// the size recorded in the trailer was enough to keep the file.
TEST(LayFile, AKeptFileIsJudgedByTheGzipTrailerWithoutInflating) {
    sandbox box;
    appLog log([&box] { return box / "zarn.log"; });
    // A gzip member whose deflate data is damaged but whose trailer records 5 bytes.
    static const unsigned char damaged[] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0x02, 0xff, 0xff, 0xff,
                                            0xff, 0,    0,    0, 0, 5, 0, 0, 0};
    const embeddedFile files[] = {{"assets/core.gz", damaged}};
    coreAssets assets(files, log, {.program = [] { return fs::path("."); }, .data = [] { return fs::path("."); }});

    box.write("xray.exe", "12345");
    EXPECT_TRUE(assets.layFile(box.path(), "xray.exe", "assets/core.gz", true, fs::perms(0755)));
    EXPECT_EQ(box.read("xray.exe"), "12345");
    EXPECT_TRUE(log.recentLog().empty());

    // Another size: now the data must be inflated, and its damage shows.
    box.write("xray.exe", "1234");
    status laid = assets.layFile(box.path(), "xray.exe", "assets/core.gz", true, fs::perms(0755));
    ASSERT_FALSE(laid);
    EXPECT_TRUE(laid.error().message.starts_with("gzip: ")) << laid.error().message;
}

TEST(LayAssets, TheCoresLicenceTextsGoBesideItWhenTheProgramCarriesThem) {
    sandbox box;
    appLog log([&box] { return box / "zarn.log"; }, [] { return std::string("T"); });
    static const unsigned char core[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b, 0xce,
                                         0x2f, 0x4a, 0x05, 0x00, 0x4f, 0x85, 0x8d, 0x6b, 0x04, 0x00, 0x00, 0x00};
    static const unsigned char licences[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb, 0xc9,
                                             0x4c, 0x4e, 0xcd, 0x4b, 0x4e, 0x55, 0x28, 0x49, 0xad, 0x28, 0x29, 0x06,
                                             0x00, 0x0b, 0x33, 0xce, 0x1c, 0x0d, 0x00, 0x00, 0x00};
    static const unsigned char geo[] = {'g', 'e', 'o'};
    // The licence entry has to stay last, because the second half of the test hides it by passing
    // only the first three entries.
    const embeddedFile withLicences[] = {{"assets/core.gz", core},
                                         {"assets/geosite-zarn.dat", geo},
                                         {"assets/geoip-zarn.dat", geo},
                                         {"assets/core-licenses.gz", licences}};
    // The data folder may be an empty path here, since the program folder accepts the files and no
    // second choice is needed.
    coreAssets assets(withLicences, log, {.program = [&box] { return box / "core"; }, .data = [] { return fs::path(); }});
    ASSERT_TRUE(assets.ensureAssets());
    EXPECT_EQ(box.read("core/xray.exe"), "core");
    EXPECT_EQ(box.read("core/xray-licenses.txt"), "licence texts");
    EXPECT_EQ(log.recentLog().back(), "T выкладываю " + (box / "core" / "xray-licenses.txt").string());

    // Without them (a packager's core) there is nothing more to lay out.
    fs::remove(box / "core" / "xray-licenses.txt");
    coreAssets without(std::span(withLicences, 3), log,
                       {.program = [&box] { return box / "core"; }, .data = [] { return fs::path(); }});
    ASSERT_TRUE(without.ensureAssets());
    EXPECT_FALSE(fs::exists(box / "core" / "xray-licenses.txt"));
}

TEST(ExeDir, IsTheFolderOfThisTestProgram) {
    // /proc/self/exe is a link to the running binary, and canonical resolves it to the real path
    // before the folder is taken.
    EXPECT_EQ(exeDir(), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace zarn
