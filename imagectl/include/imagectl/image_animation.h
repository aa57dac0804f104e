// The animated-image control: one object per picture shown inside rich text.
// A host creates it through the class factory of libPictel.so, tells it the
// host it lives in, loads a picture file and plays it; animated GIFs step one
// frame per 100 ms tick into a back buffer that the host copies when it paints.
//
// Without COM, the control is a plain reference-counted C++ interface with
// the same methods, dispatch numbers and result codes, and the host window is
// an interface of ours that answers the two private messages.
// There is no type library (and so no help strings such as
// "Pictel 1.0 Type Library" or "IImageAnimation Interface", and no "TYPELIB"
// or "REGISTRY" resources): callers bind to the C++ interface below, and the
// dispatch numbers are kept for reference. A shared library carries no
// resources either: no toolbox bitmap 102, project name string 100 or
// version block (the class entry still names ", 102" as its bitmap).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QPainter;

namespace pictel {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// Identifiers of the class, its interface, its type library and application.
constexpr const char* kClsidImageAnimation = "{93DFF165-239B-4D56-B076-1CD5BBC0C7C4}";
constexpr const char* kIidImageAnimation = "{C189F4E1-9081-4485-A2B0-C9002CA53B52}";
constexpr const char* kIidClassFactory = "{00000001-0000-0000-C000-000000000046}";
constexpr const char* kLibidPictel = "{E17BC2B4-4614-4999-B4B1-271D87FEBEC8}";
constexpr const char* kAppidPictel = "{7F806A48-4A53-4EA9-A4A4-ACD6002102D2}";

// Dispatch numbers of the interface's methods.
enum DispId : int32_t {
    DISPID_LoadPictel = 1,
    DISPID_SetHWnd = 2,
    DISPID_Flush = 3,
    DISPID_RemoveTimer = 4,
    DISPID_SetPreOrder = 5,
    DISPID_DoPlay = 6,
};

// Messages the control sends, synchronously, to its host while a
// multi-frame picture plays and the host is visible.
constexpr uint32_t kMsgObjectPosition = 2362; // wParam: int32_t* line in/out; lParam: Rect32*
constexpr uint32_t kMsgVisibleLines = 2361;   // wParam: int32_t[4], [1] first and [3] last visible line

struct Rect32 {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The host window the control lives in (the rich edit). Called on the
// thread that owns the control.
class IAnimationHost {
public:
    virtual ~IAnimationHost() = default;
    virtual bool IsWindowVisible() const = 0;
    virtual intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Repaint that part of the client area (the background is not erased).
    virtual void InvalidateRect(const Rect32& rect) = 0;
};

// Timers of the owner's event loop. The default service runs Qt timers on
// the calling thread; tests install one they step by hand.
class ITimerService {
public:
    virtual ~ITimerService() = default;
    // Arms a repeating timer. `id` 0 asks for a new id; an existing id is
    // restarted. Returns the id, 0 on failure.
    virtual uint32_t SetTimer(uint32_t id, int periodMs, std::function<void(uint32_t id)> callback) = 0;
    virtual void KillTimer(uint32_t id) = 0;
};

class IUnknownLike {
public:
    virtual HRESULT QueryInterface(const char* iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknownLike() = default;
};

// The control's interface. Apartment model: every call on one thread.
class IImageAnimation : public IUnknownLike {
public:
    // S_FALSE when the file cannot be read or no loader accepts it.
    virtual HRESULT LoadPictel(const std::wstring& fileName) = 0;
    virtual HRESULT SetHWnd(IAnimationHost* host) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT RemoveTimer(IAnimationHost* host) = 0;
    // The number by which the host knows this object, handed back in
    // kMsgObjectPosition; -1 until set. Hosts set it for every object, the
    // first one too (0): a first object left at -1 would be on no line of
    // its host and would never be repainted while it plays.
    virtual HRESULT SetPreOrder(int32_t preOrder) = 0;
    virtual HRESULT DoPlay() = 0;

    // What the host calls when it paints the object: copies the back buffer
    // to the painter at the bounds' corner, unscaled.
    virtual bool Draw(QPainter& painter, const Rect32& bounds) = 0;
    // The picture's natural size in pixels (0 x 0 before a load).
    virtual void GetSize(int32_t* width, int32_t* height) const = 0;

protected:
    ~IImageAnimation() = default;
};

class IClassFactory : public IUnknownLike {
public:
    virtual HRESULT CreateInstance(const char* iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

} // namespace pictel

// The library's exports (C linkage, looked up by name after dlopen).
extern "C" {
pictel::HRESULT DllCanUnloadNow();
pictel::HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out);
pictel::HRESULT DllRegisterServer();
pictel::HRESULT DllUnregisterServer();
// Replaces the timer service of the whole library (null: the Qt default).
void PictelSetTimerService(pictel::ITimerService* service);
}
