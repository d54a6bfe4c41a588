// The program's file writes under a Cyrillic user folder, where Windows paths must stay wide:
// the state file written and renamed into place, the log appended to, the core's files laid out.
#include "platform/files.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/asset_file.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::sandbox;

TEST(Files, WriteReplaceAndAppendUnderACyrillicFolder) {
    sandbox box;
    fs::path folder = box / "Иван Петров/AppData/Roaming/zarn";
    fs::create_directories(folder);

    fs::path temporary = folder / "состояние.json.tmp";
    ASSERT_TRUE(writePrivateFile(temporary, "первое, более длинное содержимое"));
    ASSERT_TRUE(writePrivateFile(temporary, "второе"));
    EXPECT_EQ(readFile(temporary), "второе");

    fs::path target = folder / "состояние.json";
    box.write("Иван Петров/AppData/Roaming/zarn/состояние.json", "старое");
    EXPECT_TRUE(replaceFile(temporary, target));
    EXPECT_EQ(readFile(target), "второе");
    EXPECT_FALSE(fs::exists(temporary));

    for (const char* line : {"строка 1\n", "строка 2\n"}) {
        std::unique_ptr<appendFile> log = openAppendFile(folder / "журнал.log");
        ASSERT_TRUE(log);
        EXPECT_TRUE(log->write(line));
    }
    EXPECT_EQ(readFile(folder / "журнал.log"), "строка 1\nстрока 2\n");

    fs::path core = folder / "ядро/xray.exe";
    fs::create_directories(core.parent_path());
    ASSERT_TRUE(writeAssetFile(core, std::string(100000, 'a'), fs::perms(0755)));
    ASSERT_TRUE(writeAssetFile(core, "короче", fs::perms(0755)));
    EXPECT_EQ(readFile(core), "короче");
}

TEST(Files, FailuresNameTheCyrillicPath) {
    sandbox box;
    fs::path missing = box / "нет такой папки/файл.json";
    status wrote = writePrivateFile(missing, "x");
    ASSERT_FALSE(wrote);
    EXPECT_NE(wrote.error().message.find(pathToUtf8(missing)), std::string::npos) << wrote.error().message;
    status laid = writeAssetFile(missing, "x", fs::perms(0644));
    ASSERT_FALSE(laid);
    EXPECT_NE(laid.error().message.find(pathToUtf8(missing)), std::string::npos) << laid.error().message;
    EXPECT_FALSE(openAppendFile(missing));
    EXPECT_FALSE(replaceFile(box / "нет", box / "куда"));
}

}  // namespace
}  // namespace zarn
