/*
 * Gives a Windows handle one owner at a time: copying is deleted, and a move leaves its source
 * empty. Null is the single empty state, which the bool conversion tests and reset restores.
 */
#pragma once
// Owns a kernel handle and closes it once.
#include <windows.h>

#include <utility>

namespace zarn {

class ownedHandle {
public:
    ownedHandle() = default;
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, other calls with null; folding both
    // into null lets one test cover them.
    explicit ownedHandle(HANDLE h) : handle_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ownedHandle(ownedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ownedHandle& operator=(ownedHandle&& other) noexcept {
        // Without this check a self-move would close the handle and end up empty.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    ~ownedHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace zarn
