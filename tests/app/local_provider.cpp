/*
 * Runs the provider script as a child process and reaches it in two ways: changes are made by
 * short separate runs of the same script, and readings come over HTTP from its status address. The
 * serving process and the commands share one state folder in the sandbox. The constructor does not
 * wait for an answer, so ready() comes before other use.
 */
#include "app/local_provider.h"

#include <signal.h>

#include <httplib.h>

#include "base/constants.h"
#include "support/wait.h"

namespace zarn::testing {

namespace {

using namespace std::chrono_literals;

int builtInBackendPort() {
    std::string_view rest = kBackendURL.substr(kBackendURL.find("127.0.0.1:") + std::string_view("127.0.0.1:").size());
    return std::stoi(std::string(rest.substr(0, rest.find('/'))));
}

}  // namespace

// Keeps a reference to the sandbox, which must outlive this object.
localProvider::localProvider(const sandbox& box) : box_(box), port_(builtInBackendPort()) {
    process_ = std::make_unique<childProcess>(
        std::vector<std::string>{"/usr/bin/python3", ZARN_PROVIDER, "serve", "--state", (box / "provider").string(),
                                 "--port", std::to_string(port_), "--xray", ZARN_XRAY},
        childProcess::options{.output = box / "provider.out"});
}

localProvider::~localProvider() {
    process_->signal(SIGTERM);  // it stops its servers before it ends
    if (!process_->waitFor(10s)) process_->kill();
}

bool localProvider::ready() {
    // A script that exits early also ends the wait, so both conditions are checked again below.
    waitFor([&] { return !status().is_null() || process_->exited(); }, 30s);
    return !process_->exited() && !status().is_null();
}

std::string localProvider::output() const { return box_.read("provider.out"); }

bool localProvider::command(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{"/usr/bin/python3", ZARN_PROVIDER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--state", (box_ / "provider").string()});
    return runToEnd(argv, {}).status == 0;
}

bool localProvider::approve(const std::string& code) const { return command({"approve", code}); }
bool localProvider::link(const std::string& deviceID) const { return command({"link", deviceID}); }
bool localProvider::set(const std::string& setting) const { return command({"set", setting}); }

orderedJSON localProvider::status() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1s);
    auto answer = client.Get("/control/status");
    // Null stands for no answer, a status other than 200 or a body that does not parse; ready()
    // polls on it.
    if (!answer || answer->status != 200) return nullptr;
    return parseJSON(answer->body).value_or(nullptr);
}

int localProvider::called(const std::string& path) const {
    return status()["calls"].value(path, 0);
}

orderedJSON localProvider::server(const std::string& slug) const {
    orderedJSON now = status();
    for (const orderedJSON& each : now["servers"])
        if (each["slug"] == slug) return each;
    return nullptr;
}

std::string localProvider::serverLog(const std::string& slug) const {
    // An unknown slug gives null here, and so an empty log.
    orderedJSON found = server(slug);
    return found.is_object() ? readFile(found.value("log", "")) : "";
}

}  // namespace zarn::testing
