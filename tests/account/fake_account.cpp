/*
 * Plays the account backend and the subscription host on one loopback server. Requests are counted
 * by path, then answered from the texts a test has set; link-status polls can switch to a linked
 * answer after a chosen number. One mutex guards this state between the server's threads and the
 * test.
 */
#include "account/fake_account.h"

#include "base/json_text.h"

namespace zarn::testing {

// The remark goes in as given, so it must already be fit for a URL fragment.
std::string shareLink(const std::string& host, int port, const std::string& remark) {
    return "vless://" + std::string(kUserID) + "@" + host + ":" + std::to_string(port) + "?type=tcp#" + remark;
}

fakeAccount::fakeAccount(int port)
    : server([this](httplib::Server& s) {
          auto backend = [this](const httplib::Request& in, httplib::Response& out) {
              std::lock_guard guard(lock);
              // The routes below guarantee the prefix, so "/derozediz/api/v1/start" becomes
              // "/api/v1/start".
              std::string path = in.path.substr(std::string("/derozediz").size());
              // Counted before the lookup, so requests that end in 404 count too.
              ++calls[path];
              if (path == "/api/v1/link/status") {
                  // A body that doesn't parse is counted under the empty code.
                  std::string code = parseJSON(in.body).value_or(orderedJSON::object()).value("code", "");
                  int poll = ++polls[code];
                  // With 2, polls one and two of a code get the set answer and the third is
                  // linked; 0 links at once, a negative value never.
                  if (linkedAfterPolls >= 0 && poll > linkedAfterPolls) {
                      out.set_content(linkedAnswer(), "application/json");
                      return;
                  }
              }
              auto found = answers.find(path);
              if (found == answers.end()) {
                  out.status = 404;
                  return;
              }
              out.set_content(found->second, "application/json");
          };
          s.Post("/derozediz/.*", backend);
          s.Get("/derozediz/.*", backend);
          // Routes match without the query, so the token in subscriptionURL() doesn't matter here.
          s.Get("/sub", [this](const httplib::Request&, httplib::Response& out) {
              std::lock_guard guard(lock);
              ++calls["/sub"];
              out.set_content(subscription, "text/plain");
          });
      }, port) {}

// Runs under the handler's lock, so it must not take it again. The name isn't escaped: no quotes
// or backslashes.
std::string fakeAccount::linkedAnswer(const std::string& name) const {
    return R"({"status":"ok","subscription_url":")" + subscriptionURL() + R"(","subscription_name":")" + name +
           R"(","username":"ivan","days_left":30})";
}

void fakeAccount::set(const std::string& path, std::string answer) {
    std::lock_guard guard(lock);
    answers[path] = std::move(answer);
}

// A path never requested gives 0, as the lookup inserts a zero entry.
int fakeAccount::called(const std::string& path) {
    std::lock_guard guard(lock);
    return calls[path];
}

}  // namespace zarn::testing
