#include "api/instance_probe.h"

#include <httplib.h>

#include "base/constants.h"
#include "base/format.h"
#include "base/json_text.h"

namespace zarn {

bool ownInstanceAnswers(int port, instanceProbeLimits limits) {
    httplib::Client client(std::string(kLoopback), port);
    client.set_connection_timeout(limits.connect);
    client.set_read_timeout(limits.answer);
    client.set_write_timeout(limits.answer);
    // The interface answers only to its own address, whatever port a test serves it on.
    httplib::Result answer =
        client.Get("/api/state", {{"Host", format("%s:%d", kLoopback, kInterfacePort)}});
    if (!answer || answer->status != 200) return false;
    answerJSON document = answerJSON::parse(answer->body, nullptr, false);
    if (!document.is_object()) return false;
    auto brand = document.find("brand");
    return brand != document.end() && brand->is_string() && brand->get<std::string>() == kBrand;
}

}  // namespace zarn
