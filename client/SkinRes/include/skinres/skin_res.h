// The client's one holder of skin resources: the skin engine opened on the
// skin files, the names of the skin's images by image id and status, a few
// icons made from skin images, and the current window background (skin
// colour). Nothing is cached: every lookup asks the engine again.
#pragma once

#include "skin/skin_engine.h"

#include <QIcon>
#include <QPixmap>
#include <QRect>

#include <array>
#include <memory>
#include <string>

// The background indexes: 1-15 main ones, 201-210 pure ones.
constexpr int SKIN_INDEX_DEFAULT = 201;

// UI thread. No lock: the icons are written at sign-in before any window
// reads them.
class CSkinRes {
public:
    // The client makes its resources with naming style 2.
    explicit CSkinRes(int namingStyle = 2);
    ~CSkinRes();
    CSkinRes(const CSkinRes&) = delete;
    CSkinRes& operator=(const CSkinRes&) = delete;

    // Opens "<program folder>skin/OvikIm.dui" and "<program folder>skin/BlueIce.skn".
    // 0 when the engine came up, 1 when not (the client cannot start then).
    // A package refused for its size leaves the engine on the built-in
    // images; PackageRefusal() then says so for the user.
    int Open();
    ISkinEngine* GetEngine() const { return m_engine.get(); }
    const std::wstring& PackageRefusal() const { return m_refusal; }

    // Icons of skin images 8 (busy) and 10 (away), and the program's icon.
    // Returns 0.
    int LoadOverlayIcons();
    // The six status icons from images 6, 2, 3, 4, 0 and 1. Returns 1.
    int LoadStatusIcons();
    const QIcon& GetBusyOverlayIcon() const { return m_busyOverlay; }
    const QIcon& GetAwayOverlayIcon() const { return m_awayOverlay; }
    const QIcon& GetResourceIcon() const { return m_resourceIcon; }
    // i in 0..5, in the order the images are listed above.
    const QIcon& GetStatusIcon(int i) const;

    // Image names in the current naming style; empty for unknown values.
    std::wstring GetStateImageName(int state) const;
    std::wstring GetImageName(int id) const;
    // The contact pictures the client core names by status: 0 online, 1
    // online female, 2 offline (image ids 0, 1 and 2).
    std::wstring GetStatusImageName(int index) const;
    std::wstring GetBackgroundName(int skinIndex) const;

    // Hands the engine the image of a background being replaced. 0 done, 1
    // no engine or no such image.
    int ApplyImage(const std::wstring& name);
    // Puts the named image on an element as its background and redraws it.
    // 0 done; 1 no element, no engine or no such image.
    int SetControlImage(const std::wstring& name, ISkinElement* element);
    // The named bitmap; null when there is no engine or no such bitmap.
    QPixmap GetBitmap(const std::wstring& name);
    // The named image drawn to fill `rect`; null when missing.
    QPixmap DrawImage(const std::wstring& name, const QRect& rect);

    // 1 or 2; any other value yields empty names. 2 from construction.
    int GetStyle() const { return m_style; }
    void SetStyle(int style) { m_style = style; }
    int GetCurrentSkin() const { return m_currentSkin; }
    void SetCurrentSkin(int index) { m_currentSkin = index; }
    int GetPreviousSkin() const { return m_previousSkin; }
    void SetPreviousSkin(int index) { m_previousSkin = index; }
    // A change of skin: the current index becomes the previous one.
    void SelectSkin(int index)
    {
        m_previousSkin = m_currentSkin;
        m_currentSkin = index;
    }

private:
    QIcon IconOf(const std::wstring& name);

    // Kept for the life of the resources, which is the life of the client.
    std::unique_ptr<ISkinEngine> m_engine;
    std::wstring m_refusal;
    QIcon m_busyOverlay;
    QIcon m_awayOverlay;
    QIcon m_resourceIcon;
    std::array<QIcon, 6> m_statusIcons;
    int m_style;
    int m_currentSkin = 0;
    int m_previousSkin = -1;
};

// The application singleton's skin resources, which it registers here when it
// is made and clears before it goes (null: none). UI thread.
CSkinRes* GetAppSkinRes();
void SetAppSkinRes(CSkinRes* resources);
