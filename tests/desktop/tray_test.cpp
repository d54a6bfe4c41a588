#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/format.h"
#include "platform/exe_dir.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using namespace trayCodes;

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

winHandle fakeHandle(std::uintptr_t value) { return reinterpret_cast<winHandle>(value); }
const winHandle kModule = fakeHandle(0x400), kCursor = fakeHandle(0x500), kWindow = fakeHandle(0x100),
                kIcon = fakeHandle(0x200), kMenu = fakeHandle(0x300);
constexpr std::uint32_t kQuit = 18;  // WM_QUIT
constexpr std::uint32_t kTaskbarCreatedNumber = 0xc0f3;  // what RegisterWindowMessageW gives here

// Windows as the tray meets it, in memory: one window whose procedure the message queue
// dispatches to, a record of every call, and calls made to fail on demand.
class fakeWindows : public traySystem {
public:
    std::set<std::string> failing;           // calls that fail
    winHandle extracted = kIcon;              // what ExtractIconW finds
    std::optional<std::uintptr_t> menuPick;   // the item the user chooses in the menu
    std::function<void()> onRegister;         // runs inside RegisterClassExW

    std::vector<std::string> calls() {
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
        icons.clear();
    }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // What a user or Windows sends to the window from elsewhere.
    void send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
        push({.Wnd = kWindow, .Message = message, .WParam = wParam, .LParam = lParam});
    }
    void quit() { push({.Message = kQuit}); }

    std::vector<notifyIconData> icons;  // the records given to Shell_NotifyIconW
    wndClassEx registered;
    std::thread::id loopThread;

    winHandle getModuleHandle() override {
        record("GetModuleHandleW");
        return kModule;
    }
    std::uint16_t registerClassEx(const wndClassEx& windowClass) override {
        record("RegisterClassExW " + utf8(windowClass.ClassName));
        if (onRegister) onRegister();
        if (failing.count("RegisterClassExW")) return 0;
        registered = windowClass;
        return 0xc001;
    }
    winHandle createWindowEx(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                             std::uint32_t style, int x, int y, int width, int height, winHandle parent,
                             winHandle menu, winHandle instance, void* param) override {
        record(format("CreateWindowExW %d %s %s %d %d,%d,%d,%d", exStyle, utf8(className), utf8(title), style, x, y,
                      width, height));
        EXPECT_EQ(parent, nullptr);
        EXPECT_EQ(menu, nullptr);
        EXPECT_EQ(instance, kModule);
        EXPECT_EQ(param, nullptr);
        return failing.count("CreateWindowExW") ? nullptr : kWindow;
    }
    std::intptr_t defWindowProc(winHandle, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) override {
        record(format("DefWindowProcW %d %d %d", message, wParam, lParam));
        return 77;
    }
    bool destroyWindow(winHandle window) override {
        record("DestroyWindow");
        registered.WndProc(window, kDestroy, 0, 0);
        return true;
    }
    int getMessage(msg& message, winHandle window, std::uint32_t first, std::uint32_t last) override {
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(first | last, 0u);
        loopThread = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [this] { return !queue_.empty(); });
        message = queue_.front();
        queue_.pop_front();
        return message.Message == kQuit ? 0 : 1;
    }
    bool translateMessage(const msg&) override { return false; }
    std::intptr_t dispatchMessage(const msg& message) override {
        return registered.WndProc(message.Wnd, message.Message, message.WParam, message.LParam);
    }
    void postQuitMessage(int exitCode) override {
        record(format("PostQuitMessage %d", exitCode));
        quit();
    }
    bool postMessage(winHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        record(format("PostMessageW %d", message));
        EXPECT_EQ(window, kWindow);
        push({.Wnd = window, .Message = message, .WParam = wParam, .LParam = lParam});
        return true;
    }
    winHandle createPopupMenu() override {
        record("CreatePopupMenu");
        return failing.count("CreatePopupMenu") ? nullptr : kMenu;
    }
    bool appendMenu(winHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text) override {
        EXPECT_EQ(menu, kMenu);
        record(format("AppendMenuW %d %d %s", flags, id, utf8(text)));
        return true;
    }
    bool destroyMenu(winHandle menu) override {
        EXPECT_EQ(menu, kMenu);
        record("DestroyMenu");
        return true;
    }
    bool trackPopupMenu(winHandle menu, std::uint32_t flags, int x, int y, int reserved, winHandle owner,
                        const void* rect) override {
        EXPECT_EQ(menu, kMenu);
        EXPECT_EQ(owner, kWindow);
        EXPECT_EQ(rect, nullptr);
        record(format("TrackPopupMenu %d %d,%d %d", flags, x, y, reserved));
        // As in Windows, the chosen item arrives afterwards as a command.
        if (menuPick) push({.Wnd = kWindow, .Message = kCommand, .WParam = *menuPick});
        return true;
    }
    bool setForegroundWindow(winHandle window) override {
        EXPECT_EQ(window, kWindow);
        record("SetForegroundWindow");
        return true;
    }
    bool getCursorPos(point& where) override {
        record("GetCursorPos");
        where = {40, 30};
        return true;
    }
    std::uintptr_t setTimer(winHandle window, std::uintptr_t id, std::uint32_t periodMs) override {
        EXPECT_EQ(window, kWindow);
        record(format("SetTimer %d %d", id, periodMs));
        return id;
    }
    winHandle loadCursor(winHandle instance, std::uintptr_t resource) override {
        EXPECT_EQ(instance, nullptr);
        record(format("LoadCursorW %d", resource));
        return kCursor;
    }
    std::uint32_t registerWindowMessage(const char16_t* name) override {
        record("RegisterWindowMessageW " + utf8(name));
        return failing.count("RegisterWindowMessageW") ? 0 : kTaskbarCreatedNumber;
    }
    bool shellNotifyIcon(std::uint32_t message, const notifyIconData& data) override {
        static const char* names[] = {"ADD", "MODIFY", "DELETE"};
        record(format("Shell_NotifyIconW %s %d %s", names[message], data.Flags, utf8(data.Tip)));
        std::lock_guard lock(mutex_);
        icons.push_back(data);
        return !failing.count("Shell_NotifyIconW") && !failing.count(format("Shell_NotifyIconW %s", names[message]));
    }
    winHandle extractIcon(winHandle instance, const std::filesystem::path& file, std::uint32_t index) override {
        EXPECT_EQ(instance, kModule);
        EXPECT_EQ(file, exePath());
        record(format("ExtractIconW %d", index));
        return extracted;
    }

private:
    void push(msg message) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(message);
        }
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> calls_;
    std::deque<msg> queue_;
};

// A tray on the fake: its actions are recorded among the calls; a task is "task" and then its action.
struct trayFixture {
    testing::sandbox box;
    appLog log{[this] { return box / "zarn.log"; }};
    fakeWindows windows;
    std::atomic<bool> connected{false};
    std::thread::id openedOn;
    bool runTasksAtOnce = true;
    std::mutex tasksMutex;
    std::vector<std::thread> tasks;
    std::function<void()> onShutdown = [] {};
    std::chrono::steady_clock::time_point now{};
    trayIcon tray{&windows, log,
                  {.coreRunning = [this] { return connected.load(); },
                   .openWindow =
                       [this] {
                           openedOn = std::this_thread::get_id();
                           windows.record("openWindow");
                       },
                   .shutdown =
                       [this] {
                           windows.record("shutdown");
                           onShutdown();
                       },
                   .resume = [this] { windows.record("resume"); },
                   .startTask =
                       [this](std::function<void()> task) {
                           windows.record("task");
                           if (runTasksAtOnce) return task();
                           std::lock_guard lock(tasksMutex);
                           tasks.emplace_back(std::move(task));
                       },
                   .answerLimit = 3s,
                   .now = [this] { return now; }}};

    ~trayFixture() {
        std::lock_guard lock(tasksMutex);
        for (std::thread& task : tasks) task.join();
        windows.quit();  // ends a loop still running, so that the tray thread can be joined
    }

    // The window made and the icon added, as on the tray thread, with the calls forgotten.
    void create() {
        ASSERT_TRUE(tray.createTrayWindow());
        windows.forget();
    }
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const std::string& line : log.recentLog()) lines.push_back(line.substr(line.find(' ', 11) + 1));
        return lines;
    }
};

using calls = std::vector<std::string>;

TEST(Tray, EachMessageCausesItsAction) {
    const calls menu = {"CreatePopupMenu",     "AppendMenuW 0 1001 Открыть окно", "AppendMenuW 0 1002 Выйти",
                        "GetCursorPos",        "SetForegroundWindow",             "TrackPopupMenu 2 40,30 0",
                        "PostMessageW 0",      "DestroyMenu"};
    struct {
        const char* what;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::intptr_t answer;
        calls expected;
    } cases[] = {
        {"menu item Открыть окно", kCommand, 1001, 0, 0, {"task", "openWindow"}},
        {"Открыть окно from an accelerator", kCommand, 0x10000 | 1001, 0, 0, {"task", "openWindow"}},
        {"menu item Выйти", kCommand, 1002, 0, 0, {"task", "shutdown"}},
        {"an unknown command", kCommand, 1003, 0, 0, {}},
        {"left click on the icon", kCallbackMessage, 1, kLeftButtonUp, 0, {"task", "openWindow"}},
        {"double click on the icon", kCallbackMessage, 1, kLeftDoubleClick, 0, {"task", "openWindow"}},
        {"left click, high bits set", kCallbackMessage, 1, (std::intptr_t{7} << 32) | kLeftButtonUp, 0,
         {"task", "openWindow"}},
        {"right click on the icon", kCallbackMessage, 1, kRightButtonUp, 0, menu},
        {"mouse moving over the icon", kCallbackMessage, 1, 512, 0, {}},
        {"Windows asks whether the session may end", kQueryEndSession, 0, 0, 1, {}},
        {"the session ends", kEndSession, 1, 0, 0, {"shutdown"}},  // at once, before answering
        {"the session goes on after all", kEndSession, 0, 0, 0, {}},
        {"close from outside (taskkill)", kClose, 0, 0, 0, {"task", "shutdown"}},
        {"the window is destroyed", kDestroy, 0, 0, 0, {"PostQuitMessage 0"}},
        {"any other message", 36, 5, 6, 77, {"DefWindowProcW 36 5 6"}},
    };
    for (const auto& [what, message, wParam, lParam, answer, expected] : cases) {
        SCOPED_TRACE(what);
        trayFixture f;
        f.create();
        EXPECT_EQ(f.tray.trayWndProc(kWindow, message, wParam, lParam), answer);
        EXPECT_EQ(f.windows.calls(), expected);
    }
}

TEST(Tray, AMenuThatCannotBeMadeDoesNothingMore) {
    trayFixture f;
    f.create();
    f.windows.failing = {"CreatePopupMenu"};
    f.tray.showTrayMenu(kWindow);
    EXPECT_EQ(f.windows.calls(), calls{"CreatePopupMenu"});
}

TEST(Tray, CreatesAHiddenWindowAndAddsTheIcon) {
    trayFixture f;
    EXPECT_TRUE(f.tray.createTrayWindow());
    EXPECT_EQ(f.windows.calls(),
              (calls{"GetModuleHandleW", "LoadCursorW 32512", "RegisterClassExW zarnTrayWindow",
                     "CreateWindowExW 0 zarnTrayWindow zarn 0 0,0,0,0", "ExtractIconW 0",
                     "Shell_NotifyIconW ADD 7 zarn — не подключено", "RegisterWindowMessageW TaskbarCreated",
                     "SetTimer 1 2000"}));
    EXPECT_EQ(f.tray.window(), kWindow);

    const wndClassEx& c = f.windows.registered;
    EXPECT_EQ(c.Size, 80u);
    EXPECT_EQ(c.Style, 0u);
    EXPECT_NE(c.WndProc, nullptr);
    EXPECT_EQ(c.Instance, kModule);
    EXPECT_EQ(c.Cursor, kCursor);
    EXPECT_EQ(c.Icon, nullptr);
    EXPECT_EQ(c.Background, nullptr);
    EXPECT_EQ(c.MenuName, nullptr);
    EXPECT_EQ(c.IconSm, nullptr);

    const notifyIconData& d = f.windows.icons.at(0);
    EXPECT_EQ(d.Size, 976u);
    EXPECT_EQ(d.Wnd, kWindow);
    EXPECT_EQ(d.ID, 1u);
    EXPECT_EQ(d.Flags, 7u);
    EXPECT_EQ(d.CallbackMessage, 1025u);
    EXPECT_EQ(d.Icon, kIcon);
    EXPECT_EQ(std::u16string_view(d.Tip), kDisconnectedTip);
    // Every other field is zero.
    EXPECT_EQ(d.State | d.StateMask | d.TimeoutVersion | d.InfoFlags, 0u);
    EXPECT_EQ(d.BalloonIcon, nullptr);
    auto zero = [](const auto& field) { return std::all_of(std::begin(field), std::end(field), [](auto c) { return c == 0; }); };
    EXPECT_TRUE(zero(d.Info) && zero(d.InfoTitle) && zero(d.GuidItem));
    EXPECT_TRUE(std::all_of(d.Tip + kDisconnectedTip.size(), std::end(d.Tip), [](char16_t c) { return c == 0; }));
}

TEST(Tray, WithoutAnIconImageTheEntryIsAddedWithoutOne) {
    for (auto [found, flags] : {std::pair{fakeHandle(0), 5u}, {fakeHandle(1), 5u}, {kIcon, 7u}}) {
        trayFixture f;
        f.windows.extracted = found;
        EXPECT_TRUE(f.tray.createTrayWindow());
        EXPECT_EQ(f.windows.icons.at(0).Flags, flags);
        EXPECT_EQ(f.windows.icons.at(0).Icon, flags == 7 ? kIcon : nullptr);
    }
}

TEST(Tray, CreationFailuresAreLoggedAndAnsweredFalse) {
    struct {
        const char* failing;
        const char* logged;
        bool windowStays;
    } cases[] = {
        {"RegisterClassExW", "класс окна для значка не зарегистрировался", false},
        {"CreateWindowExW", "окно для значка не создалось", false},
        {"Shell_NotifyIconW", "значок не добавился в трей", true},
    };
    for (const auto& [failing, logged, windowStays] : cases) {
        SCOPED_TRACE(failing);
        trayFixture f;
        f.windows.failing = {failing};
        EXPECT_FALSE(f.tray.createTrayWindow());
        EXPECT_EQ(f.logLines(), std::vector<std::string>{logged});
        EXPECT_EQ(f.tray.window() != nullptr, windowStays);
        EXPECT_NE(f.windows.lastCall(), "SetTimer 1 2000");
    }
}

TEST(Tray, TheTooltipFollowsTheConnectionAndIsSentOnlyWhenItChanges) {
    trayFixture f;
    f.create();
    for (bool connected : {false, false, true, true, false}) {
        f.connected = connected;
        EXPECT_EQ(f.tray.trayWndProc(kWindow, kTimer, 1, 0), 0);
    }
    EXPECT_EQ(f.windows.calls(), (calls{"Shell_NotifyIconW MODIFY 4 zarn — не подключено",
                                        "Shell_NotifyIconW MODIFY 4 zarn — подключено",
                                        "Shell_NotifyIconW MODIFY 4 zarn — не подключено"}));
    for (const notifyIconData& d : f.windows.icons) {
        EXPECT_EQ(d.Size, 976u);
        EXPECT_EQ(d.Wnd, kWindow);
        EXPECT_EQ(d.ID, 1u);
        EXPECT_EQ(d.CallbackMessage, 1025u);
        EXPECT_EQ(d.Icon, kIcon);
    }
}

// Explorer started again: its new notification area is empty until the icon is added once more.
TEST(Tray, TheIconIsAddedAgainWhenExplorerMakesANewTray) {
    struct {
        const char* what;
        bool connected;
        winHandle image;
        const char* failing;
        calls expected;
    } cases[] = {
        {"not connected", false, kIcon, "", {"Shell_NotifyIconW ADD 7 zarn — не подключено"}},
        {"connected", true, kIcon, "", {"Shell_NotifyIconW ADD 7 zarn — подключено"}},
        {"without an icon image", false, nullptr, "", {"Shell_NotifyIconW ADD 5 zarn — не подключено"}},
        {"the message could not be registered", false, kIcon, "RegisterWindowMessageW",
         {format("DefWindowProcW %d 0 0", kTaskbarCreatedNumber)}},
    };
    for (const auto& [what, connected, image, failing, expected] : cases) {
        SCOPED_TRACE(what);
        trayFixture f;
        f.windows.extracted = image;
        f.windows.failing = {failing};
        f.create();
        f.connected = connected;
        f.tray.trayWndProc(kWindow, kTaskbarCreatedNumber, 0, 0);
        EXPECT_EQ(f.windows.calls(), expected);
        if (f.windows.icons.empty()) continue;
        const notifyIconData& d = f.windows.icons.back();
        EXPECT_EQ(d.Size, 976u);
        EXPECT_EQ(d.Wnd, kWindow);
        EXPECT_EQ(d.ID, 1u);
        EXPECT_EQ(d.CallbackMessage, 1025u);
        EXPECT_EQ(d.Icon, image);
        // The tooltip went with the icon: the next tick has nothing to change.
        f.windows.forget();
        f.tray.trayWndProc(kWindow, kTimer, 1, 0);
        EXPECT_EQ(f.windows.calls(), calls{});
    }
}

// The broadcast can come while the icon is still there: Windows then refuses the addition.
TEST(Tray, AnIconStillThereIsFineWhenExplorerMakesANewTray) {
    trayFixture f;
    f.create();
    f.connected = true;
    f.windows.failing = {"Shell_NotifyIconW ADD"};
    EXPECT_EQ(f.tray.trayWndProc(kWindow, kTaskbarCreatedNumber, 0, 0), 0);
    EXPECT_EQ(f.windows.calls(), (calls{"Shell_NotifyIconW ADD 7 zarn — подключено",
                                        "Shell_NotifyIconW MODIFY 7 zarn — подключено"}));
    EXPECT_EQ(f.windows.icons.back().CallbackMessage, 1025u);
    EXPECT_EQ(f.windows.icons.back().Icon, kIcon);
    EXPECT_TRUE(f.logLines().empty());
}

// After a sleep the connection starts afresh, once for each resume, whichever messages it brings.
TEST(Tray, EachResumeStartsTheConnectionAfreshOnce) {
    constexpr std::uintptr_t kPowerStatusChange = 10, kPowerSettingChange = 0x8013;
    struct step {
        std::uintptr_t event;
        std::chrono::seconds after;  // since the step before
    };
    struct {
        const char* what;
        std::vector<step> steps;
        int resumes;
    } cases[] = {
        {"a resume", {{kSuspend, 0s}, {kResumeAutomatic, 0s}}, 1},
        {"a resume where only the user's message comes", {{kSuspend, 0s}, {kResumeSuspend, 0s}}, 1},
        {"a resume with both messages", {{kSuspend, 0s}, {kResumeAutomatic, 0s}, {kResumeSuspend, 40s}}, 1},
        {"two sleeps", {{kSuspend, 0s}, {kResumeAutomatic, 0s}, {kResumeSuspend, 1s}, {kSuspend, 5s},
                        {kResumeAutomatic, 1s}}, 2},
        {"a suspend that went unannounced", {{kResumeAutomatic, 0s}, {kResumeAutomatic, kOneResume}}, 2},
        {"the first resume of the run, its suspend unannounced", {{kResumeSuspend, 0s}}, 1},
        {"no resume", {{kPowerStatusChange, 0s}, {kPowerSettingChange, 0s}, {kSuspend, 0s}}, 0},
    };
    for (const auto& [what, steps, resumes] : cases) {
        SCOPED_TRACE(what);
        trayFixture f;
        f.create();
        for (const auto& [event, after] : steps) {
            f.now += after;
            EXPECT_EQ(f.tray.trayWndProc(kWindow, kPowerBroadcast, event, 0), 1);  // TRUE: handled
        }
        calls expected;
        for (int i = 0; i < resumes; ++i) expected.insert(expected.end(), {"task", "resume"});
        EXPECT_EQ(f.windows.calls(), expected);
    }
}

TEST(Tray, AFailedAdditionIsLogged) {
    trayFixture f;
    f.create();
    f.windows.failing = {"Shell_NotifyIconW"};
    EXPECT_EQ(f.tray.trayWndProc(kWindow, kTaskbarCreatedNumber, 0, 0), 0);
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"значок не добавился в трей"});
}

// A new tray while the program ends must not bring back the icon that the shutdown removed.
TEST(Tray, AnIconRemovedByTheShutdownStaysRemoved) {
    trayFixture f;
    f.onShutdown = [&f] {
        f.tray.stopTray();  // on the tray thread, so both messages below queue behind its close
        f.windows.send(kTaskbarCreatedNumber);
        f.windows.send(36);
    };
    ASSERT_TRUE(f.tray.startTray());
    f.windows.forget();
    f.windows.send(kClose);
    ASSERT_TRUE(testing::waitFor([&] { return f.windows.lastCall() == "DefWindowProcW 36 0 0"; }, 5s));
    EXPECT_EQ(f.windows.calls(), (calls{"task", "shutdown", "Shell_NotifyIconW DELETE 0 zarn — не подключено",
                                        "PostMessageW 16", "DestroyWindow", "PostQuitMessage 0",
                                        "DefWindowProcW 36 0 0"}));
}

TEST(Tray, TooltipsAreCutTo127Units) {
    for (std::size_t length : {0, 17, 127, 128, 300}) {
        notifyIconData d;
        std::fill(std::begin(d.Tip), std::end(d.Tip), u'?');
        std::u16string tip(length, u'ж');
        copyTip(d, tip);
        std::size_t kept = std::min<std::size_t>(length, 127);
        EXPECT_EQ(std::u16string_view(d.Tip), tip.substr(0, kept));
    }
}

TEST(Tray, TheMessageLoopDispatchesUntilQuitOrError) {
    struct step : fakeWindows {
        std::vector<int> results;
        int dispatched = 0, translated = 0;
        int getMessage(msg& message, winHandle, std::uint32_t, std::uint32_t) override {
            message = {.Message = 99};
            int result = results.front();
            results.erase(results.begin());
            return result;
        }
        bool translateMessage(const msg&) override { return ++translated, true; }
        std::intptr_t dispatchMessage(const msg& message) override { return ++dispatched, message.Message; }
    };
    for (auto [results, handled] : {std::pair{std::vector{1, 1, 0}, 2}, {std::vector{1, -1}, 1}, {std::vector{0}, 0}}) {
        step windows;
        windows.results = results;
        testing::sandbox box;
        appLog log{[&box] { return box / "zarn.log"; }};
        trayIcon tray(&windows, log, {.coreRunning = [] { return false; }});
        tray.runMessageLoop();
        EXPECT_EQ(windows.dispatched, handled);
        EXPECT_EQ(windows.translated, handled);
    }
}

// The whole tray on its thread: Выйти chosen in the menu ends the program through the shutdown,
// which removes the icon and closes the window, and so ends the loop.
TEST(Tray, QuitFromTheMenuRemovesTheIconAndEndsTheLoop) {
    trayFixture f;
    f.runTasksAtOnce = false;
    f.onShutdown = [&f] { f.tray.stopTray(); };
    f.windows.menuPick = kQuitCommand;
    ASSERT_TRUE(f.tray.startTray());
    f.windows.forget();
    f.windows.send(kCallbackMessage, 1, kRightButtonUp);
    ASSERT_TRUE(testing::waitFor([&] { return f.windows.lastCall() == "PostQuitMessage 0"; }, 5s));
    calls seen = f.windows.calls();
    // The menu's closing WM_NULL reaches DefWindowProcW while the shutdown runs on its task.
    std::erase(seen, "DefWindowProcW 0 0 0");
    EXPECT_EQ(calls(std::find(seen.begin(), seen.end(), "DestroyMenu"), seen.end()),
              (calls{"DestroyMenu", "task", "shutdown", "Shell_NotifyIconW DELETE 0 zarn — не подключено",
                     "PostMessageW 16", "DestroyWindow", "PostQuitMessage 0"}));
    EXPECT_EQ(f.windows.icons.back().Flags, 0u);
}

TEST(Tray, ActionsRunOffTheTrayThread) {
    trayFixture f;
    f.runTasksAtOnce = false;
    ASSERT_TRUE(f.tray.startTray());
    f.windows.send(kCommand, kOpenCommand);
    ASSERT_TRUE(testing::waitFor([&] { return f.windows.lastCall() == "openWindow"; }, 5s));
    EXPECT_NE(f.openedOn, f.windows.loopThread);
}

TEST(Tray, ACloseFromOutsideEndsTheProgramInOrder) {
    trayFixture f;
    f.runTasksAtOnce = false;
    f.onShutdown = [&f] { f.tray.stopTray(); };
    ASSERT_TRUE(f.tray.startTray());
    f.windows.forget();
    f.windows.send(kClose);
    ASSERT_TRUE(testing::waitFor([&] { return f.windows.calls().size() >= 6; }, 5s));
    EXPECT_EQ(f.windows.calls(), (calls{"task", "shutdown", "Shell_NotifyIconW DELETE 0 zarn — не подключено",
                                        "PostMessageW 16", "DestroyWindow", "PostQuitMessage 0"}));
}

TEST(Tray, StartAnswersFalseWhenTheIconFailsAndTheWindowStillHearsTheSessionEnd) {
    trayFixture f;
    f.windows.failing = {"Shell_NotifyIconW"};
    EXPECT_FALSE(f.tray.startTray());
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"значок не добавился в трей"});
    f.windows.forget();
    f.windows.send(kEndSession, 1);
    ASSERT_TRUE(testing::waitFor([&] { return !f.windows.calls().empty(); }, 5s));
    EXPECT_EQ(f.windows.calls(), calls{"shutdown"});
    f.tray.stopTray();  // the tray-up flag is unset: nothing to remove
    EXPECT_EQ(f.windows.calls(), calls{"shutdown"});
}

TEST(Tray, StartAnswersFalseAtOnceWhenNoWindowCanBeMade) {
    trayFixture f;
    f.windows.failing = {"CreateWindowExW"};
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.tray.startTray());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"окно для значка не создалось"});
}

TEST(Tray, AFailureOnTheTrayThreadIsLoggedAndAnsweredFalse) {
    trayFixture f;
    f.windows.onRegister = [] { throw std::runtime_error("сбой"); };
    EXPECT_FALSE(f.tray.startTray());
    EXPECT_EQ(f.logLines(), std::vector<std::string>{"значок в трее сорвался: сбой"});
}

TEST(Tray, ALateIconIsNotRemovedByStop) {
    testing::sandbox box;
    appLog log{[&box] { return box / "zarn.log"; }};
    fakeWindows windows;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    windows.onRegister = [released] { released.wait(); };
    trayIcon tray(&windows, log, {.coreRunning = [] { return false; }, .answerLimit = 50ms});
    EXPECT_FALSE(tray.startTray());
    release.set_value();
    ASSERT_TRUE(testing::waitFor([&] { return windows.lastCall() == "SetTimer 1 2000"; }, 5s));
    windows.forget();
    tray.stopTray();
    EXPECT_EQ(windows.calls(), calls{});
    windows.quit();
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
