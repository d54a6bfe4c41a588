#pragma once
// The account backend and the subscription host on loopback, answering as the test sets them.
#include <map>
#include <mutex>
#include <string>

#include "support/loopback_server.h"

namespace zarn::testing {

inline constexpr const char* kUserID = "b831381d-6324-4d53-ad4f-8cda48b30811";

// A share link to host:port, named by remark.
std::string shareLink(const std::string& host, int port, const std::string& remark);

struct fakeAccount {
    std::mutex lock;
    // Answers by request path below "/derozediz"; a missing path answers 404 with no body.
    std::map<std::string, std::string> answers;
    std::map<std::string, int> calls;    // requests by path
    std::map<std::string, int> polls;    // link-status requests by join code
    int linkedAfterPolls = -1;           // the link status reports the subscription from this poll on
    std::string subscription;            // the document at /sub

    loopbackServer server;

    // port 0: one the system picks.
    explicit fakeAccount(int port = 0);
    std::string backendURL() const { return server.url("/derozediz"); }
    std::string subscriptionURL() const { return server.url("/sub?token=secret"); }
    // The start answer for a linked device.
    std::string linkedAnswer(const std::string& name = "Семья") const;
    void set(const std::string& path, std::string answer);
    int called(const std::string& path);
};

}  // namespace zarn::testing
