// The control class, its class factory and the library's exports.
#include "imagectl/image_animation.h"

#include "imagectl/class_table.h"
#include "pictel_core.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

// Puts a COM-style, reference-counted shell around CPictelCore and lets a host create it through
// exported C functions. The host gets the class factory from DllGetClassObject, the factory makes
// a control, and the control passes loading, playing and drawing on to its core. The host object
// should be set before a picture is loaded, and DoPlay has to run before Draw has a picture to
// copy. One atomic counter, raised by live controls and server locks, tells whether the library
// may be unloaded. Two further exports write and remove the class table entries.
#define PICTEL_EXPORT __attribute__((visibility("default")))

namespace pictel {
namespace {

// Objects and server locks alive; the library may be unloaded at 0.
std::atomic<long> g_moduleLocks{0};

// The screen's logical pixels per inch in one direction; 96 when the
// process has no screen.
int LogicalPixelsPerInch(bool horizontal)
{
    // The cast gives null both without an application object and with a plain QCoreApplication, so
    // a screen is asked for only in a GUI process.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 96;
    const int dpi = qRound(horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY());
    // A zero or negative reading falls back too, because LoadPictel uses the result as a divisor.
    return dpi > 0 ? dpi : 96;
}

// value * numerator / denominator rounded to the nearest integer, halves
// away from zero.
int32_t MulDiv(int32_t value, int32_t numerator, int32_t denominator)
{
    // The product of two 32-bit factors always fits in 64 bits. For 100 pixels at 96 per inch, 100
    // * 2540 is 254000, adding 48 gives 254048, and the division by 96 gives 2646.
    const int64_t product = int64_t(value) * numerator;
    const int64_t half = denominator / 2;
    return static_cast<int32_t>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// Lives by its reference count and must be made with new, since Release deletes it. The
// IPictelOwner base lets the core ask for the current host each time it invalidates.
class CImageAnimation final : public IImageAnimation, public IPictelOwner {
public:
    CImageAnimation() { ++g_moduleLocks; }
    ~CImageAnimation() { --g_moduleLocks; }

    HRESULT QueryInterface(const char* iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!iid || std::strcmp(iid, kIidImageAnimation) != 0)
            return E_NOINTERFACE;
        // The cast to the interface comes before the conversion to void*: the class has two bases,
        // and the caller reads the pointer back as IImageAnimation.
        AddRef();
        *out = static_cast<IImageAnimation*>(this);
        return S_OK;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        // The new count is kept in a local because no member may be read after the delete.
        uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT LoadPictel(const std::wstring& fileName) override
    {
        // The core takes the host here, not in SetHWnd, so a host set later does not reach the
        // core's visibility checks until the next load. A failed load returns S_FALSE, so callers
        // must compare with S_OK.
        m_core.SetHostWindow(m_host);
        if (!m_core.LoadFile(fileName))
            return S_FALSE;
        m_core.SetOwner(this);
        // The extent in HIMETRIC (hundredths of a millimetre).
        m_extentWidth = MulDiv(m_core.width(), 2540, LogicalPixelsPerInch(true));
        m_extentHeight = MulDiv(m_core.height(), 2540, LogicalPixelsPerInch(false));
        return S_OK;
    }
    HRESULT SetHWnd(IAnimationHost* host) override
    {
        // No "sethwnd" debug line: the library keeps no log of its own and a
        // line per picture shown would only fill the host's standard error.
        m_host = host;
        return S_OK;
    }
    HRESULT Flush() override
    {
        m_core.Flush();
        return S_OK;
    }
    HRESULT RemoveTimer(IAnimationHost* host) override
    {
        // The timer table is shared by all cores, so this drops the entries of every playing
        // picture loaded for that host, not just this control's. A later tick finds no entry and
        // draws nothing.
        CPictelCore::RemoveTimer(host);
        return S_OK;
    }
    HRESULT SetPreOrder(int32_t preOrder) override
    {
        m_core.SetPreOrder(preOrder);
        return S_OK;
    }
    HRESULT DoPlay() override
    {
        // An animation draws its current frame and arms the timer; a still picture is drawn into
        // the back buffer once.
        m_core.DoPlay();
        return S_OK;
    }
    bool Draw(QPainter& painter, const Rect32& bounds) override { return m_core.DrawBackBuffer(painter, bounds); }
    void GetSize(int32_t* width, int32_t* height) const override
    {
        // The core keeps its old width and height after Flush, so the back buffer decides whether
        // there is a size to report. Either pointer may be null.
        if (width)
            *width = m_core.backBuffer().isNull() ? 0 : m_core.width();
        if (height)
            *height = m_core.backBuffer().isNull() ? 0 : m_core.height();
    }

    IAnimationHost* ownerHost() const override { return m_host; }

private:
    // Starts at 1, the reference held by whoever created the object.
    std::atomic<uint32_t> m_refs{1};
    CPictelCore m_core;
    IAnimationHost* m_host = nullptr;
    int32_t m_extentWidth = 0;
    int32_t m_extentHeight = 0;
};

class CClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(const char* iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!iid || std::strcmp(iid, kIidClassFactory) != 0)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is a process-wide object; counting only guards misuse.
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return --m_refs; }

    HRESULT CreateInstance(const char* iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The new object holds one reference and a successful QueryInterface makes it two, so the
        // Release below leaves the caller's one. With an unsupported interface the same Release
        // reaches 0 and deletes the object.
        auto* object = new CImageAnimation;
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override
    {
        // Each lock needs one matching unlock, as the counter is shared with the live controls.
        lock ? ++g_moduleLocks : --g_moduleLocks;
        return S_OK;
    }

private:
    std::atomic<uint32_t> m_refs{0};
};

std::string modulePath()
{
    // Looks up the library that contains this function's own address, which gives the path it was
    // loaded from. An empty result means the path is unknown.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::string classSection() { return std::string("CLSID\\") + kClsidImageAnimation; }

} // namespace
} // namespace pictel

using namespace pictel;

// References to the factory are not counted, so a host that keeps only the factory has to hold a
// server lock.
extern "C" PICTEL_EXPORT HRESULT DllCanUnloadNow() { return g_moduleLocks.load() == 0 ? S_OK : S_FALSE; }

extern "C" PICTEL_EXPORT HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!clsid || !iid)
        return E_INVALIDARG;
    if (std::strcmp(clsid, kClsidImageAnimation) != 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    static CClassFactory* factory = new CClassFactory; // made once, lives with the library
    return factory->QueryInterface(iid, out);
}

extern "C" PICTEL_EXPORT HRESULT DllRegisterServer()
{
    // The path is needed for the InprocServer32 and ToolboxBitmap32 values, so it is found before
    // any section is written. The writes below stop at the first failure, and sections already
    // written stay.
    const std::string module = modulePath();
    if (module.empty())
        return E_UNEXPECTED;
    const std::string appIdSection = std::string("AppID\\") + kAppidPictel;
    // The module's AppID entry is named after the library's own file name.
    bool ok = WriteClassSection(appIdSection, {{"default", "Pictel"}})
              && WriteClassSection("AppID\\libPictel.so", {{"AppID", kAppidPictel}})
              && WriteClassSection("Pictel.ImageAnimation.1",
                                   {{"default", "ImageAnimation Class"}, {"CLSID", kClsidImageAnimation}})
              && WriteClassSection("Pictel.ImageAnimation", {{"default", "ImageAnimation Class"},
                                                             {"CLSID", kClsidImageAnimation},
                                                             {"CurVer", "Pictel.ImageAnimation.1"}})
              && WriteClassSection(classSection(), {
                                                       {"default", "ImageAnimation Class"},
                                                       {"ProgID", "Pictel.ImageAnimation.1"},
                                                       {"VersionIndependentProgID", "Pictel.ImageAnimation"},
                                                       {"Programmable", ""},
                                                       {"InprocServer32", module},
                                                       {"ThreadingModel", "Apartment"},
                                                       {"AppID", kAppidPictel},
                                                       {"Control", ""},
                                                       {"ToolboxBitmap32", module + ", 102"},
                                                       {"MiscStatus", "0"},
                                                       {"MiscStatus\\1", "131473"},
                                                       {"TypeLib", kLibidPictel},
                                                       {"Version", "1.0"},
                                                   });
    return ok ? S_OK : E_UNEXPECTED;
}

extern "C" PICTEL_EXPORT HRESULT DllUnregisterServer()
{
    // The first removal that returns false ends the chain and leaves the remaining sections in
    // place.
    bool ok = RemoveClassSection(classSection()) && RemoveClassSection("Pictel.ImageAnimation.1")
              && RemoveClassSection("Pictel.ImageAnimation") && RemoveClassSection("AppID\\libPictel.so")
              && RemoveClassSection(std::string("AppID\\") + kAppidPictel);
    return ok ? S_OK : E_UNEXPECTED;
}

// Null brings back the built-in Qt timers. Set the service before anything plays, because a
// running picture later uses its timer id with whichever service is current.
extern "C" PICTEL_EXPORT void PictelSetTimerService(ITimerService* service) { setTimerService(service); }
