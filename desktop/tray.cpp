#include "desktop/tray.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace zarn {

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

trayIcon::trayIcon(traySystem* system, appLog& log, trayHooks hooks)
    : system_(system), log_(log), hooks_(std::move(hooks)) {}

trayIcon::~trayIcon() {
    if (thread_.joinable()) thread_.join();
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
        if (windowMade_) system_->runLoop();
    } catch (const std::exception& failure) {
        log_.logf("значок в трее сорвался: %v", failure.what());
        answer.offer(false);
    } catch (...) {
        log_.logf("значок в трее сорвался: %v", "неизвестная ошибка");
        answer.offer(false);
    }
}

bool trayIcon::createTrayWindow() {
    if (std::optional<trayFailure> failed = system_->makeWindow([this](trayMessage m) { hear(m); }, kTrayTipPeriod)) {
        if (*failed == trayFailure::classRefused) log_.logf("класс окна для значка не зарегистрировался");
        else log_.logf("окно для значка не создалось");
        return false;
    }
    windowMade_ = true;
    if (!system_->addIcon(currentTip())) {
        log_.logf("значок не добавился в трей");
        return false;
    }
    iconAdded_ = true;
    return true;
}

std::u16string_view trayIcon::currentTip() { return hooks_.coreRunning() ? kConnectedTip : kDisconnectedTip; }

void trayIcon::hear(trayMessage message) {
    switch (message.event) {
        case trayEvent::click: hooks_.startTask(hooks_.openWindow); break;
        case trayEvent::rightClick: showTrayMenu(); break;
        case trayEvent::command: choose(message.command); break;
        case trayEvent::taskbarCreated: addIconAgain(); break;
        case trayEvent::tick: updateTip(); break;
        case trayEvent::suspend: lastResume_.reset(); break;
        case trayEvent::resume: noticeResume(); break;
        case trayEvent::sessionEnd:
            // The process may be ended as soon as this returns, so the proxy is given back and the
            // core stopped before that, here on the tray thread.
            hooks_.shutdown();
            break;
        case trayEvent::close:
            // A close from outside (taskkill without /f, the installer) asks the program to end.
            if (!stopping_) hooks_.startTask(hooks_.shutdown);
            break;
    }
}

void trayIcon::showTrayMenu() {
    static constexpr trayMenuItem items[] = {{kOpenCommand, u"Открыть окно"}, {kQuitCommand, u"Выйти"}};
    choose(system_->showMenu(items));
}

void trayIcon::choose(std::uint32_t command) {
    if (command == kOpenCommand) hooks_.startTask(hooks_.openWindow);
    else if (command == kQuitCommand) hooks_.startTask(hooks_.shutdown);
}

void trayIcon::updateTip() {
    if (!iconAdded_) return;
    std::u16string_view tip = currentTip();
    if (tip == lastTip_) return;
    lastTip_ = tip;
    system_->changeTip(tip);
}

// Without its icon the user could no longer reach the menu, and so could not quit.
void trayIcon::addIconAgain() {
    if (!iconAdded_ || stopping_) return;  // never up, or removed for good
    std::u16string_view tip = currentTip();
    lastTip_ = tip;
    // The broadcast also comes while the icon is still there (another program sends it, or Explorer
    // kept its icons): then the addition fails and the icon only needs its tooltip.
    if (!system_->addIcon(tip) && !system_->changeTip(tip)) log_.logf("значок не добавился в трей");
}

// After a sleep the core's connections to the server are dead, and a multiplexed one (gRPC) can
// hold every new request until the system gives up on it: the connection starts afresh.
void trayIcon::noticeResume() {
    if (stopping_) return;
    auto now = hooks_.now();
    if (lastResume_ && now - *lastResume_ < kOneResume) return;
    lastResume_ = now;
    hooks_.startTask(hooks_.resume);
}

void trayIcon::stopTray() {
    if (!up_) return;
    stopping_ = true;
    system_->removeIcon();
    system_->endLoop();
}

}  // namespace zarn
