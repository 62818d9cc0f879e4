#pragma once
// The one owner of a Win32 handle, beside TFd for descriptors: it closes the handle exactly
// once, when it is destroyed or given another. Move-only. The handle is kept as void* (what
// HANDLE is), so users need not include <windows.h>; both "no handle" values of the API, null
// and INVALID_HANDLE_VALUE, are held as null.

class THandle {
public:
    THandle() noexcept = default;
    explicit THandle(void* handle) noexcept : FHandle(Normal(handle)) {}
    ~THandle() { Reset(); }
    THandle(THandle&& other) noexcept : FHandle(other.Release()) {}
    THandle& operator=(THandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    void* Get() const noexcept { return FHandle; }
    bool Valid() const noexcept { return FHandle != nullptr; }
    // Gives the handle up without closing it; the owner is empty afterwards.
    void* Release() noexcept {
        void* const handle = FHandle;
        FHandle = nullptr;
        return handle;
    }
    // Closes the handle held (if any) and takes handle.
    void Reset(void* handle = nullptr) noexcept;

private:
    // INVALID_HANDLE_VALUE is (HANDLE)-1.
    static void* Normal(void* handle) noexcept {
        return handle == reinterpret_cast<void*>(static_cast<long long>(-1)) ? nullptr : handle;
    }

    void* FHandle = nullptr;
};
