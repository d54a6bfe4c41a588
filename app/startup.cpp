#include "app/startup.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "account/qr_image.h"
#include "api/context.h"
#include "api/http_server.h"
#include "api/instance_probe.h"
#include "api/page_files.h"
#include "api/routes.h"
#include "app/lifecycle.h"
#include "app/program_parts.h"
#include "base/constants.h"
#include "base/embedded_files.h"
#include "base/paths.h"
#include "base/timings.h"
#include "core/assets.h"
#include "core/config.h"
#include "core/watchdog.h"
#include "desktop/system_proxy.h"
#include "desktop/tray.h"
#include "desktop/window.h"
#include "platform/http_client.h"
#include "platform/internet_settings.h"
#include "platform/library_search.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "platform/tcp_probe.h"
#include "platform/tray_system.h"
#include "state/data_dir.h"

namespace zarn {

namespace {

using namespace std::chrono_literals;

// Background tasks keep references to the parts made below, so the process ends without
// unwinding them.
[[noreturn]] void exitProcess(int status) { std::_Exit(status); }

// The running instance is a listener of this user that answers us its state document. Another
// user's listener (whatever it answers) and another program are not opened, and the bind below
// then fails and says the port is taken.
bool alreadyRunning() { return ownInstanceAnswers(kInterfacePort); }

void startTask(auto task) { std::thread(std::move(task)).detach(); }

}  // namespace

void runApp() {
    restrictLibrarySearch();
    if (alreadyRunning()) {
        appLog unopened(logPath);  // this run ends here: the launcher's failure is not written down
        openWindow(unopened);
        exitProcess(0);
    }

    programSettings settings{
        .statePath = statePath,
        .logPath = logPath,
        .configPath = configPath,
        .coreLogPath = coreLogPath,
        .openRegistry = [] { return systemRegistry(dataDir()); },
        .refreshInternetSettings = refreshInternetSettings,
        .backendURL = std::string(kBackendURL),
        .buildConfig = buildConfig,
        .qrImage = loginQR,
        .refreshPause = sleepFor,
        .signInPause = [](auto period) { std::this_thread::sleep_for(period); },
    };
    programRecords records(settings);
    appLog& log = records.log;
    log.openLog();
    log.logf("запуск, версия %s", kVersion);
    if (records.keptState)
        log.logf("файл состояния не прочитан, он сохранён как %s", pathToUtf8(*records.keptState));
    if (kPlaceholderCore) log.logf("в этой сборке вместо ядра заглушка: подключения не заработают");
    if (std::string note = proxyEnvironmentNote(); !note.empty()) log.logf("%s", note);

    // The orderly steps of shutdown need the parts made below; they are filled in once those exist.
    std::function<void()> stopServices = [] {};
    lifecycle life(log, {
                            .stopServices = [&stopServices] { stopServices(); },
                            .exitProcess = exitProcess,
                            .sleep = [](auto period) { std::this_thread::sleep_for(period); },
                        });

    coreAssets assets(coreFiles(), log);
    if (status laid = assets.ensureAssets(); !laid) life.fatal(laid.error().message, showError);
    log.logf("ядро и справочники: %s", pathToUtf8(assets.coreDir()));

    settings.coreFolder = assets.coreDir();
    programParts parts(records, life, settings);
    if (healResult heal = parts.proxy.healStaleProxy(); !heal.outcome)
        log.logf("не удалось проверить системный прокси: %v", heal.outcome.error());
    else if (heal.healed)
        log.logf("снят системный прокси, оставшийся с прошлого запуска");

    interfaceState& ui = parts.ui;
    coreSupervisor& core = parts.core;
    subscriptionRefresh& refresh = parts.refresh;
    apiContext& context = parts.context;
    std::unique_ptr<traySystem> notificationArea = systemTray();
    trayIcon tray(notificationArea.get(), log,
                  {.coreRunning = [&core] { return core.coreRunning(); },
                   .openWindow = [&log] { openWindow(log); },
                   .shutdown = [&life] { life.shutdown(); },
                   .resume = [&context] { resumeConnection(context); }});
    // For good, both: a connect still under way when the program ends must not leave the proxy
    // switched on or a core running.
    stopServices = [&] {
        core.stopForExit();
        tray.stopTray();
    };

    httpServer server(routes(context), servePageFile);
    if (!server.bind(kInterfacePort))
        life.fatal(format("Порт %d занят другой программой — окно открыть негде.", kInterfacePort), showError);

    startTask([&] {
        runWatchdog(core, log, ui,
                    {.sleep = [](auto period) { std::this_thread::sleep_for(period); },
                     .probe = [] { return tcpConnects(std::string(kLoopback), kHttpProxyPort, kWatchdogProbeLimit); }});
    });

    startTask([&refresh] { refresh.runStartupSync(); });

    subscribeSignals();
    startTask([&life] {
        waitForSignal();
        life.shutdown();
    });

    if (tray.startTray()) {
        log.logf("значок в трее заведён");
    } else {
        log.logf("значок в трее не завёлся — закрываюсь вслед за окном");
        startTask([&life] { life.runWindowWatch(); });
    }
    startTask([&log] {
        std::this_thread::sleep_for(kWindowDelay);
        openWindow(log);
    });

    if (status served = server.serve(); !served) log.logf("интерфейс остановлен: %v", served.error());
    exitProcess(0);
}

}  // namespace zarn
