#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/format.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using calls = std::vector<std::string>;

std::string utf8(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {  // the tray's texts stay within the basic plane
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xc0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (unit & 0x3f));
        }
    }
    return out;
}

// The notification area in memory: every call recorded, calls made to fail on demand, and a loop
// that hands on what is sent to the window until the loop is ended.
class fakeTray final : public traySystem {
public:
    std::set<std::string> failing;  // "window", "class", "add", "tip"
    std::uint32_t menuChoice = 0;
    std::function<void()> onMakeWindow = [] {};
    std::function<void(trayMessage)> hear;
    std::thread::id loopThread;

    std::optional<trayFailure> makeWindow(std::function<void(trayMessage)> heard, std::chrono::milliseconds tick) override {
        onMakeWindow();
        record(format("window, a tick every %d ms", tick.count()));
        hear = std::move(heard);
        if (failing.count("class")) return trayFailure::classRefused;
        if (failing.count("window")) return trayFailure::windowRefused;
        return std::nullopt;
    }
    bool addIcon(std::u16string_view tip) override { return record("add " + utf8(tip)), !failing.count("add"); }
    bool changeTip(std::u16string_view tip) override { return record("tip " + utf8(tip)), !failing.count("tip"); }
    void removeIcon() override { record("remove"); }
    std::uint32_t showMenu(std::span<const trayMenuItem> items) override {
        std::string menu = "menu";
        for (const auto& [command, text] : items) menu += format(" %d %s;", command, utf8(text));
        record(menu);
        return menuChoice;
    }
    void runLoop() override {
        loopThread = std::this_thread::get_id();
        for (;;) {
            std::unique_lock lock(mutex_);
            arrived_.wait(lock, [this] { return !queue_.empty(); });
            std::optional<trayMessage> next = queue_.front();
            queue_.pop_front();
            lock.unlock();
            if (!next) return;
            hear(*next);
        }
    }
    void endLoop() override {
        record("end");
        push(std::nullopt);
    }

    // What a user or Windows sends to the window from elsewhere, for the loop to hand on.
    void send(trayMessage message) { push(message); }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    calls seen() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string lastCall() {
        std::lock_guard lock(mutex_);
        return calls_.empty() ? "" : calls_.back();
    }
    void forget() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void push(std::optional<trayMessage> message) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(message);
        }
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    calls calls_;
    std::deque<std::optional<trayMessage>> queue_;  // none: the loop ends
};

// A tray on the fake: its actions are recorded among the calls; a task is "task" and then its action.
struct trayFixture {
    testing::sandbox box;
    appLog log{[this] { return box / "zarn.log"; }};
    fakeTray system;
    std::atomic<bool> connected{false};
    std::thread::id openedOn;
    bool runTasksAtOnce = true;
    std::mutex tasksMutex;
    std::vector<std::thread> tasks;
    std::function<void()> onShutdown = [] {};
    std::chrono::steady_clock::time_point now{};
    trayIcon tray{&system, log,
                  {.coreRunning = [this] { return connected.load(); },
                   .openWindow =
                       [this] {
                           openedOn = std::this_thread::get_id();
                           system.record("openWindow");
                       },
                   .shutdown =
                       [this] {
                           system.record("shutdown");
                           onShutdown();
                       },
                   .resume = [this] { system.record("resume"); },
                   .startTask =
                       [this](std::function<void()> task) {
                           system.record("task");
                           if (runTasksAtOnce) return task();
                           std::lock_guard lock(tasksMutex);
                           tasks.emplace_back(std::move(task));
                       },
                   .answerLimit = 3s,
                   .now = [this] { return now; }}};

    ~trayFixture() {
        std::lock_guard lock(tasksMutex);
        for (std::thread& task : tasks) task.join();
        system.endLoop();  // ends a loop still running, so that the tray thread can be joined
    }

    // The window made and the icon added, as on the tray thread, with the calls forgotten.
    void create() {
        ASSERT_TRUE(tray.createTrayWindow());
        system.forget();
    }
    // What the window hears, handed on at once on this thread.
    void hear(trayEvent event, std::uint32_t command = 0) { system.hear({event, command}); }
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const std::string& line : log.recentLog()) lines.push_back(line.substr(line.find(' ', 11) + 1));
        return lines;
    }
};

TEST(Tray, EachEventCausesItsAction) {
    const std::string menu = "menu 1001 Открыть окно; 1002 Выйти;";
    struct {
        const char* what;
        trayEvent event;
        std::uint32_t command;
        std::uint32_t menuChoice;
        calls expected;
    } cases[] = {
        {"menu item Открыть окно, sent", trayEvent::command, kOpenCommand, 0, {"task", "openWindow"}},
        {"menu item Выйти, sent", trayEvent::command, kQuitCommand, 0, {"task", "shutdown"}},
        {"an unknown command", trayEvent::command, 1003, 0, {}},
        {"left click on the icon", trayEvent::click, 0, 0, {"task", "openWindow"}},
        {"right click, Открыть окно chosen", trayEvent::rightClick, 0, kOpenCommand, {menu, "task", "openWindow"}},
        {"right click, Выйти chosen", trayEvent::rightClick, 0, kQuitCommand, {menu, "task", "shutdown"}},
        {"right click, a click elsewhere", trayEvent::rightClick, 0, 0, {menu}},
        {"the session ends", trayEvent::sessionEnd, 0, 0, {"shutdown"}},  // at once, before answering
        {"close from outside (taskkill)", trayEvent::close, 0, 0, {"task", "shutdown"}},
        {"a suspend", trayEvent::suspend, 0, 0, {}},
    };
    for (const auto& [what, event, command, menuChoice, expected] : cases) {
        SCOPED_TRACE(what);
        trayFixture f;
        f.create();
        f.system.menuChoice = menuChoice;
        f.hear(event, command);
        EXPECT_EQ(f.system.seen(), expected);
    }
}

TEST(Tray, CreatesTheWindowAndAddsTheIcon) {
    for (bool connected : {false, true}) {
        trayFixture f;
        f.connected = connected;
        EXPECT_TRUE(f.tray.createTrayWindow());
        EXPECT_EQ(f.system.seen(), (calls{"window, a tick every 2000 ms",
                                          connected ? "add zarn — подключено" : "add zarn — не подключено"}));
        EXPECT_TRUE(f.logLines().empty());
    }
}

TEST(Tray, CreationFailuresAreLoggedAndAnsweredFalse) {
    struct {
        const char* failing;
        const char* logged;
    } cases[] = {
        {"class", "класс окна для значка не зарегистрировался"},
        {"window", "окно для значка не создалось"},
        {"add", "значок не добавился в трей"},
    };
    for (const auto& [failing, logged] : cases) {
        SCOPED_TRACE(failing);
        trayFixture f;
        f.system.failing = {failing};
        EXPECT_FALSE(f.tray.createTrayWindow());
        EXPECT_EQ(f.logLines(), std::vector<std::string>{logged});
    }
}

// A window without its icon only hears the session end: no tooltip to change, no icon to bring back.
TEST(Tray, AWindowWhoseIconFailedChangesNoTipAndAddsNoIcon) {
    trayFixture f;
    f.system.failing = {"add"};
    EXPECT_FALSE(f.tray.createTrayWindow());
    f.system.forget();
    f.system.failing = {};
    f.hear(trayEvent::tick);
    f.hear(trayEvent::taskbarCreated);
    f.hear(trayEvent::sessionEnd);
    EXPECT_EQ(f.system.seen(), calls{"shutdown"});
}

TEST(Tray, TheTooltipFollowsTheConnectionAndIsSentOnlyWhenItChanges) {
    trayFixture f;
    f.create();
    for (bool connected : {false, false, true, true, false}) {
        f.connected = connected;
        f.hear(trayEvent::tick);
    }
    // The first tick always sends one: the icon was added with no tooltip remembered.
    EXPECT_EQ(f.system.seen(), (calls{"tip zarn — не подключено", "tip zarn — подключено", "tip zarn — не подключено"}));
}

// Explorer started again: its new notification area is empty until the icon is added once more.
TEST(Tray, TheIconIsAddedAgainWhenExplorerMakesANewTray) {
    for (bool connected : {false, true}) {
        trayFixture f;
        f.create();
        f.connected = connected;
        f.hear(trayEvent::taskbarCreated);
        EXPECT_EQ(f.system.seen(), calls{connected ? "add zarn — подключено" : "add zarn — не подключено"});
        // The tooltip went with the icon: the next tick has nothing to change.
        f.system.forget();
        f.hear(trayEvent::tick);
        EXPECT_EQ(f.system.seen(), calls{});
    }
}

// The broadcast can come while the icon is still there: Windows then refuses the addition.
TEST(Tray, AnIconStillThereIsFineWhenExplorerMakesANewTray) {
    struct {
        std::set<std::string> failing;
        std::vector<std::string> logged;
    } cases[] = {
        {{"add"}, {}},
        {{"add", "tip"}, {"значок не добавился в трей"}},  // neither worked
    };
    for (const auto& [failing, logged] : cases) {
        SCOPED_TRACE(failing.size());
        trayFixture f;
        f.create();
        f.connected = true;
        f.system.failing = failing;
        f.hear(trayEvent::taskbarCreated);
        EXPECT_EQ(f.system.seen(), (calls{"add zarn — подключено", "tip zarn — подключено"}));
        EXPECT_EQ(f.logLines(), logged);
    }
}

// After a sleep the connection starts afresh, once for each resume, whichever messages it brings.
TEST(Tray, EachResumeStartsTheConnectionAfreshOnce) {
    using enum trayEvent;
    struct step {
        trayEvent event;
        std::chrono::seconds after;  // since the step before
    };
    struct {
        const char* what;
        std::vector<step> steps;
        int resumes;
    } cases[] = {
        {"a resume", {{suspend, 0s}, {resume, 0s}}, 1},
        {"a resume with both messages", {{suspend, 0s}, {resume, 0s}, {resume, 40s}}, 1},
        {"two sleeps", {{suspend, 0s}, {resume, 0s}, {resume, 1s}, {suspend, 5s}, {resume, 1s}}, 2},
        {"a suspend that went unannounced", {{resume, 0s}, {resume, kOneResume}}, 2},
        {"the first resume of the run, its suspend unannounced", {{resume, 0s}}, 1},
        {"no resume", {{suspend, 0s}}, 0},
    };
    for (const auto& [what, steps, resumes] : cases) {
        SCOPED_TRACE(what);
        trayFixture f;
        f.create();
        for (const auto& [event, after] : steps) {
            f.now += after;
            f.hear(event);
        }
        calls expected;
        for (int i = 0; i < resumes; ++i) expected.insert(expected.end(), {"task", "resume"});
        EXPECT_EQ(f.system.seen(), expected);
    }
}

// A new tray or a resume while the program ends must not bring back the icon that the shutdown
// removed, nor start a connection.
TEST(Tray, AnIconRemovedByTheShutdownStaysRemoved) {
    trayFixture f;
    f.onShutdown = [&f] {
        f.tray.stopTray();  // on the tray thread, which may still hear these after it
        f.hear(trayEvent::taskbarCreated);
        f.hear(trayEvent::resume);
        f.hear(trayEvent::close);
    };
    ASSERT_TRUE(f.tray.startTray());
    f.system.forget();
    f.system.send({trayEvent::close});
    ASSERT_TRUE(testing::waitFor([&] { return f.system.lastCall() == "end"; }, 5s));
    EXPECT_EQ(f.system.seen(), (calls{"task", "shutdown", "remove", "end"}));
}

// The whole tray on its thread: Выйти chosen in the menu ends the program through the shutdown,
// which removes the icon and ends the loop.
TEST(Tray, QuitFromTheMenuRemovesTheIconAndEndsTheLoop) {
    trayFixture f;
    f.runTasksAtOnce = false;
    f.onShutdown = [&f] { f.tray.stopTray(); };
    f.system.menuChoice = kQuitCommand;
    ASSERT_TRUE(f.tray.startTray());
    f.system.forget();
    f.system.send({trayEvent::rightClick});
    ASSERT_TRUE(testing::waitFor([&] { return f.system.lastCall() == "end"; }, 5s));
    EXPECT_EQ(f.system.seen(), (calls{"menu 1001 Открыть окно; 1002 Выйти;", "task", "shutdown", "remove", "end"}));
}

TEST(Tray, ActionsRunOffTheTrayThread) {
    trayFixture f;
    f.runTasksAtOnce = false;
    ASSERT_TRUE(f.tray.startTray());
    f.system.send({trayEvent::command, kOpenCommand});
    ASSERT_TRUE(testing::waitFor([&] { return f.system.lastCall() == "openWindow"; }, 5s));
    EXPECT_NE(f.openedOn, f.system.loopThread);
}

TEST(Tray, StartAnswersFalseWhenTheIconFailsAndTheWindowStillHearsTheSessionEnd) {
    trayFixture f;
    f.system.failing = {"add"};
    EXPECT_FALSE(f.tray.startTray());
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"значок не добавился в трей"});
    f.system.forget();
    f.system.send({trayEvent::sessionEnd});
    ASSERT_TRUE(testing::waitFor([&] { return !f.system.seen().empty(); }, 5s));
    EXPECT_EQ(f.system.seen(), calls{"shutdown"});
    f.tray.stopTray();  // the tray-up flag is unset: nothing to remove
    EXPECT_EQ(f.system.seen(), calls{"shutdown"});
}

TEST(Tray, StartAnswersFalseAtOnceWhenNoWindowCanBeMade) {
    trayFixture f;
    f.system.failing = {"window"};
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.tray.startTray());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"окно для значка не создалось"});
}

TEST(Tray, AFailureOnTheTrayThreadIsLoggedAndAnsweredFalse) {
    trayFixture f;
    f.system.onMakeWindow = [] { throw std::runtime_error("сбой"); };
    EXPECT_FALSE(f.tray.startTray());
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"значок в трее сорвался: сбой"});
}

TEST(Tray, ALateIconIsNotRemovedByStop) {
    testing::sandbox box;
    appLog log{[&box] { return box / "zarn.log"; }};
    fakeTray system;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    system.onMakeWindow = [released] { released.wait(); };
    trayIcon tray(&system, log, {.coreRunning = [] { return false; }, .answerLimit = 50ms});
    EXPECT_FALSE(tray.startTray());
    release.set_value();
    ASSERT_TRUE(testing::waitFor([&] { return system.lastCall() == "add zarn — не подключено"; }, 5s));
    system.forget();
    tray.stopTray();
    EXPECT_EQ(system.seen(), calls{});
    system.endLoop();
}

TEST(Tray, NoTrayWhereTheSystemHasNone) {
    testing::sandbox box;
    appLog log{[&box] { return box / "zarn.log"; }};
    trayIcon tray(nullptr, log, {});
    EXPECT_FALSE(tray.startTray());
    tray.stopTray();
    EXPECT_TRUE(log.recentLog().empty());
}

}  // namespace
}  // namespace zarn
