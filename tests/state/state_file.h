#pragma once
// A state store over a file in a sandbox folder, for the store's tests.
#include <string>

#include "state/store.h"
#include "support/sandbox.h"

namespace zarn::testing {

struct stateFile {
    sandbox box;
    stateStore store{[this] { return box / "state.json"; }};

    std::string text() const { return box.read("state.json"); }
    state load(const std::string& bytes) {
        box.write("state.json", bytes);
        store.loadState();
        return store.with([](const state& s) { return s; });
    }
};

}  // namespace zarn::testing
