// The state document's text, its server list encoded apart, against the whole document encoded at once.
#include "api/state_document.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(StateDocument, TextIsTheWholeDocumentsJSON) {
    // Characters that encoders may escape differently: HTML signs, quotes, a backslash, control
    // bytes and bytes that are not valid UTF-8. Both ways of encoding must treat them alike.
    const std::vector<server> tricky = {
        server{.Tag = "srv-0", .Remark = "<Рига & \"Таллин\">\\\n\x01\x7f", .Protocol = "vless", .Address = "::1",
               .Port = 443, .ID = "b831381d-6324-4d53-ad4f-8cda48b30811", .Insecure = true, .Ping = -1},
        server{.Tag = "srv-1", .Remark = "\xff\xfe не UTF-8", .Path = "/ws?ed=2048", .Ping = 35},
    };
    uiState signedIn{{.Authorized = true, .Connected = true, .Seconds = 61, .Selected = "srv-1", .DaysLeft = 12,
                      .RuDirect = false, .Notice = "Не подключилось: <нет>", .Busy = "Подключаюсь…"},
                     std::make_shared<const std::vector<server>>(tricky)};
    // The selected tag imitates the member an empty list produces, so text inside a value must not
    // be taken for the place of the list.
    uiState signingIn{{.Selected = "\"servers\":null", .Login = loginUI{"123456", "data:image/png;base64,AAAA", 290}}};
    for (const uiState& document : {uiState{}, signedIn, signingIn}) {
        // Two of the documents set no list, yet Servers is dereferenced here: a default uiState
        // must hold a non-null pointer.
        EXPECT_EQ(stateDocumentText(document, serversText(*document.Servers)), jsonText(toJSON(document)));
    }
    EXPECT_EQ(serversText({}), "null");
}

TEST(StateDocument, SameBesideServers) {
    uiState a{{}, std::make_shared<const std::vector<server>>(std::vector{server{.Tag = "srv-0"}})};
    uiState b = a;
    // Replaces only b's pointer; the list that a holds stays as it was.
    b.Servers = std::make_shared<const std::vector<server>>();
    EXPECT_TRUE(a.sameBesideServers(b));
    // Each change must differ from the default to count, so DaysLeft does not start at 0, RuDirect
    // starts true, and an empty login is distinct from none.
    for (auto change : std::vector<void (*)(uiState&)>{
             [](uiState& d) { d.Seconds = 1; }, [](uiState& d) { d.Selected = "srv-0"; },
             [](uiState& d) { d.DaysLeft = 0; }, [](uiState& d) { d.RuDirect = false; },
             [](uiState& d) { d.Notice = "x"; }, [](uiState& d) { d.Busy = "x"; },
             [](uiState& d) { d.Login = loginUI{}; }, [](uiState& d) { d.Connected = true; },
             [](uiState& d) { d.Authorized = true; }}) {
        uiState c = a;
        change(c);
        EXPECT_FALSE(a.sameBesideServers(c));
    }
}

}  // namespace
}  // namespace zarn
