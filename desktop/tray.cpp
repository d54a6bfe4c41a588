#include "desktop/tray.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/exe_dir.h"

namespace zarn {

using namespace trayCodes;

namespace {

constexpr std::uintptr_t kArrowCursor = 32512;  // IDC_ARROW
constexpr std::uint32_t kStringItem = 0;        // MF_STRING
constexpr std::uint32_t kRightButton = 2;       // TPM_RIGHTBUTTON

// Windows calls the window procedure without a context; the program has one tray.
std::atomic<trayIcon*> activeTray{nullptr};

std::intptr_t trayWindowProcedure(winHandle window, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
    return activeTray.load()->trayWndProc(window, message, wParam, lParam);
}

}  // namespace

// Room for one yes/no answer; an answer that finds it full is dropped.
struct trayIcon::answerSlot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<bool> answer;

    void offer(bool value) {
        {
            std::lock_guard lock(mutex);
            if (answer) return;
            answer = value;
        }
        arrived.notify_all();
    }
    std::optional<bool> waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, limit, [this] { return answer.has_value(); });
        return answer;
    }
};

void copyTip(notifyIconData& data, std::u16string_view tip) {
    constexpr std::size_t room = std::size(notifyIconData{}.Tip) - 1;
    std::size_t length = std::min(tip.size(), room);
    std::copy_n(tip.begin(), length, data.Tip);
    data.Tip[length] = u'\0';
}

trayIcon::trayIcon(traySystem* system, appLog& log, trayHooks hooks)
    : system_(system), log_(log), hooks_(std::move(hooks)) {}

trayIcon::~trayIcon() {
    if (thread_.joinable()) thread_.join();
    trayIcon* self = this;
    activeTray.compare_exchange_strong(self, nullptr);
}

bool trayIcon::startTray() {
    if (!system_) return false;
    // Shared: an answer that comes after the wait still finds its slot.
    auto answer = std::make_shared<answerSlot>();
    thread_ = std::thread([this, answer] { runTrayTask(*answer); });
    std::optional<bool> got = answer->waitFor(hooks_.answerLimit);
    if (!got) return false;
    up_ = *got;
    return *got;
}

void trayIcon::runTrayTask(answerSlot& answer) {
    try {
        answer.offer(createTrayWindow());
        // Without its icon the hidden window stays too: it is what hears that Windows ends the session.
        if (window_) runMessageLoop();
    } catch (const std::exception& failure) {
        log_.logf("значок в трее сорвался: %v", failure.what());
        answer.offer(false);
    } catch (...) {
        log_.logf("значок в трее сорвался: %v", "неизвестная ошибка");
        answer.offer(false);
    }
}

bool trayIcon::createTrayWindow() {
    activeTray = this;  // before the window exists: creating it already calls its procedure
    winHandle module = system_->getModuleHandle();
    winHandle cursor = system_->loadCursor(nullptr, kArrowCursor);
    wndClassEx windowClass{.Size = sizeof(wndClassEx),
                           .WndProc = trayWindowProcedure,
                           .Instance = module,
                           .Cursor = cursor,
                           .ClassName = kTrayClassName.data()};
    if (!system_->registerClassEx(windowClass)) {
        log_.logf("класс окна для значка не зарегистрировался");
        return false;
    }
    winHandle window = system_->createWindowEx(0, kTrayClassName.data(), u"zarn", 0, 0, 0, 0, 0, nullptr, nullptr,
                                               module, nullptr);
    if (!window) {
        log_.logf("окно для значка не создалось");
        return false;
    }
    window_ = window;

    // 0: no icon there; 1: the file is no icon source.
    if (std::filesystem::path self = exePath(); !self.empty()) {
        winHandle icon = system_->extractIcon(module, self, 0);
        if (reinterpret_cast<std::uintptr_t>(icon) > 1) icon_ = icon;
    }
    if (!system_->shellNotifyIcon(kAdd, addition(currentTip()))) {
        log_.logf("значок не добавился в трей");
        return false;
    }
    taskbarCreated_ = system_->registerWindowMessage(kTaskbarCreated.data());
    system_->setTimer(window, kTimerID, kTimerPeriodMs);
    return true;
}

std::u16string_view trayIcon::currentTip() { return hooks_.coreRunning() ? kConnectedTip : kDisconnectedTip; }

notifyIconData trayIcon::newIconData() { return iconData(currentTip()); }

notifyIconData trayIcon::addition(std::u16string_view tip) {
    notifyIconData data = iconData(tip);
    data.Flags = icon_.load() ? (kMessageFlag | kIconFlag | kTipFlag) : (kMessageFlag | kTipFlag);
    return data;
}

notifyIconData trayIcon::iconData(std::u16string_view tip) {
    notifyIconData data;
    data.Size = sizeof data;
    data.Wnd = window_;
    data.ID = kIconID;
    data.CallbackMessage = kCallbackMessage;
    data.Icon = icon_;
    copyTip(data, tip);
    return data;
}

std::intptr_t trayIcon::trayWndProc(winHandle window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
    // A registered message has a number only known at run time, in a range of its own.
    if (taskbarCreated_ != 0 && message == taskbarCreated_) {
        addIconAgain();
        return 0;
    }
    switch (message) {
        case kDestroy:
            system_->postQuitMessage(0);
            return 0;
        case kClose:
            // stopTray closes the window to end the loop; any other close (taskkill without /f)
            // asks the program to end.
            if (stopping_) system_->destroyWindow(window);
            else hooks_.startTask(hooks_.shutdown);
            return 0;
        case kQueryEndSession:
            return 1;
        case kEndSession:
            // Windows may end the process as soon as this returns, so the proxy is given back
            // and the core stopped before that, here on the tray thread.
            if (wParam) hooks_.shutdown();
            return 0;
        case kCommand:
            if ((wParam & 0xffff) == kOpenCommand) hooks_.startTask(hooks_.openWindow);
            else if ((wParam & 0xffff) == kQuitCommand) hooks_.startTask(hooks_.shutdown);
            return 0;
        case kTimer:
            updateTip();
            return 0;
        case kPowerBroadcast:
            noticePower(wParam);
            return 1;
        case kCallbackMessage:
            switch (static_cast<std::uint32_t>(lParam)) {
                case kLeftButtonUp:
                case kLeftDoubleClick: hooks_.startTask(hooks_.openWindow); break;
                case kRightButtonUp: showTrayMenu(window); break;
                default: break;
            }
            return 0;
        default:
            return system_->defWindowProc(window, message, wParam, lParam);
    }
}

// Without its icon the user could no longer reach the menu, and so could not quit.
void trayIcon::addIconAgain() {
    if (stopping_) return;  // the icon has been removed for good
    std::u16string_view tip = currentTip();
    lastTip_ = tip;
    // The broadcast also comes while the icon is still there (another program sends it, or Explorer
    // kept its icons): then the addition fails and the icon only needs its tooltip.
    notifyIconData data = addition(tip);
    if (!system_->shellNotifyIcon(kAdd, data) && !system_->shellNotifyIcon(kModify, data))
        log_.logf("значок не добавился в трей");
}

// After a sleep the core's connections to the server are dead, and a multiplexed one (gRPC) can
// hold every new request until the system gives up on it: the connection starts afresh.
void trayIcon::noticePower(std::uintptr_t event) {
    if (event == kSuspend) {
        lastResume_.reset();
        return;
    }
    if (event != kResumeAutomatic && event != kResumeSuspend) return;
    if (stopping_) return;
    auto now = hooks_.now();
    if (lastResume_ && now - *lastResume_ < kOneResume) return;
    lastResume_ = now;
    hooks_.startTask(hooks_.resume);
}

void trayIcon::updateTip() {
    std::u16string_view tip = currentTip();
    if (tip == lastTip_) return;
    lastTip_ = tip;
    notifyIconData data = iconData(tip);
    data.Flags = kTipFlag;
    system_->shellNotifyIcon(kModify, data);
}

void trayIcon::showTrayMenu(winHandle window) {
    winHandle menu = system_->createPopupMenu();
    if (!menu) return;
    system_->appendMenu(menu, kStringItem, kOpenCommand, u"Открыть окно");
    system_->appendMenu(menu, kStringItem, kQuitCommand, u"Выйти");
    point where;
    system_->getCursorPos(where);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    system_->setForegroundWindow(window);
    system_->trackPopupMenu(menu, kRightButton, where.X, where.Y, 0, window, nullptr);
    system_->postMessage(window, kNull, 0, 0);
    system_->destroyMenu(menu);
}

void trayIcon::runMessageLoop() {
    msg message;
    while (system_->getMessage(message, nullptr, 0, 0) > 0) {
        system_->translateMessage(message);
        system_->dispatchMessage(message);
    }
}

void trayIcon::stopTray() {
    winHandle window = window_;
    if (!up_ || !window) return;
    stopping_ = true;
    notifyIconData data = newIconData();
    data.Flags = 0;
    system_->shellNotifyIcon(kDelete, data);
    system_->postMessage(window, kClose, 0, 0);
}

}  // namespace zarn
