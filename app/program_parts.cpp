/*
 * Builds the program's parts through member initialisers, so things come into being in the order
 * the classes declare them. The records read the state first; the parts then hold the store and
 * log by reference and pass references to one another. The records, the lifecycle and the parts
 * must therefore stay in place for as long as a part is in use.
 */
#include "app/program_parts.h"

#include "core/assets.h"

namespace zarn {

programRecords::programRecords(const programSettings& settings)
    : store(settings.statePath), log(settings.logPath), keptState(store.loadState()) {}

programParts::programParts(programRecords& records, lifecycle& life, const programSettings& settings)
    : store(records.store),
      log(records.log),
      reg(settings.openRegistry()),
      proxy(*reg, store, settings.refreshInternetSettings),
      core(log, ui, switchOf(proxy),
           {
               .buildConfig = [this, build = settings.buildConfig](const std::optional<routingAnswer>& routing,
                                                                  const server& chosen) {
                   // The optional becomes a pointer, null without a routing answer. ruDirect is
                   // asked at each build, not once here.
                   return build(routing ? &*routing : nullptr, chosen, store.ruDirect());
               },
               .coreFolder = settings.coreFolder,
               .executable = settings.coreFolder / kCoreExeName,
               .configPath = settings.configPath,
               .coreLogPath = settings.coreLogPath,
               .readyLimit = settings.coreReadyLimit,
           }),
      http(settings.newHttp()),
      // The device ID is the state's, read above.
      backend(settings.backendURL, *http, store.deviceID()),
      refresh(store, ui, log, backend, *http, settings.refreshPause),
      login(ui, log, backend, refresh,
            {.qrImage = settings.qrImage, .pause = settings.signInPause, .startTask = settings.startTask}),
      context{store, log, ui, core, refresh, login, [&life] { life.noteUIAlive(); }, [&life] { life.shutdown(); }} {}

}  // namespace zarn
