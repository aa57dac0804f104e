/*
 * Turns image ids and states into skin image names, and names into pixmaps, icons and element
 * backgrounds. The name comes from one of two tables, in the column chosen by the naming style at
 * the time of the call, and the engine is then asked for the object of that name. Open has to
 * succeed first: until then the image calls log and return 1 or a null pixmap. The icons from the
 * two loaders are stored in members, so a later change of style or engine does not reach them
 * until the loaders run again.
 */
#include "skinres/skin_res.h"

#include "event/client_log.h"
#include "platform/folders.h"

#include <QGuiApplication>

// A failed check logs "p = v" with its source by __FILE__, this file's path in
// the tree, where a Windows build names ".\SkinRes\SkinRes".

namespace {

// Not owned: nothing here deletes it, so whoever registers the resources must clear the pointer
// before destroying them.
CSkinRes* g_appSkinRes = nullptr;

// Image names by id, in naming style 1 and style 2; id 23 has none.
struct ImageNames {
    const wchar_t* style1;
    const wchar_t* style2;
};

// The position in the table is the id, so a row added or removed in the middle shifts every id
// after it. Several ids may share a name: in style 2, ids 4 and 5 both give "state_online.spp".
constexpr ImageNames kImageNames[] = {
    {L"_online.spp", L"avadetailm.spp"},                            // 0
    {L"_online48female.spp", L"avadetailf.spp"},                    // 1
    {L"_unonline.spp", L"avadetailmd.spp"},                         // 2
    {L"_unonlinefemale.spp", L"avadetailfd.spp"},                   // 3
    {L"PNGSMButton_online.spp", L"state_online.spp"},               // 4
    {L"PNGSMButton_onlinefemale.spp", L"state_online.spp"},         // 5
    {L"PNGSMButton_offline.spp", L"state_offline.spp"},             // 6
    {L"PNGSMButton_offlinefemale.spp", L"state_offline.spp"},       // 7
    {L"PNGSMButton_busy.spp", L"state_busy.spp"},                   // 8
    {L"PNGSMButton_busyfemale.spp", L"state_busy.spp"},             // 9
    {L"PNGSMButton_leave.spp", L"state_leave.spp"},                 // 10
    {L"PNGSMButton_leavefemale.spp", L"state_leave.spp"},           // 11
    {L"medal_manager.spp", L"chatsleader.spp"},                     // 12
    {L"portrait_green.spp", L"chatsmember.spp"},                    // 13
    {L"offfileinfo.spp", L"fileicon.spp"},                          // 14
    {L"MainPanel_Sysmsg.spp", L"sysmsg.spp"},                       // 15
    {L"TrayIcon_busy.spp", L"tray_busy.spp"},                       // 16
    {L"TrayIcon_busyfemale.spp", L"tray_busy.spp"},                 // 17
    {L"TrayIcon_leave.spp", L"tray_leave.spp"},                     // 18
    {L"TrayIcon_leavefemale.spp", L"tray_leave.spp"},               // 19
    {L"TrayIcon_online.spp", L"tray_online.spp"},                   // 20
    {L"TrayIcon_onlinefemale.spp", L"tray_online.spp"},             // 21
    {L"TrayIcon_unonline.spp", L"tray_offline.spp"},                // 22
    {L"", L""},                                                     // 23
    {L"leave.spp", L"gift_leave.spp"},                              // 24
    {L"busy.spp", L"gift_busy.spp"},                                // 25
    {L"star.spp", L"state1.spp"},                                   // 26
    {L"_online.spp", L"chatavam.spp"},                              // 27
    {L"_unonlinefemale.spp", L"chatavaf.spp"},                      // 28
    {L"_unonlinefemale.spp", L"chatavamd.spp"},                     // 29
    {L"_onlinefemale.spp", L"chatavafd.spp"},                       // 30
    {L"MainPanel_Type.spp", L"checkbox.spp"},                       // 31
    {L"MainPanel_Type_1.spp", L"MainPanel_Type_1.spp"},             // 32
    {L"MainPanel_Type_2.spp", L"MainPanel_Type_2.spp"},             // 33
    {L"MainPanel_Type_3.spp", L"MainPanel_Type_3.spp"},             // 34
    {L"main_tab3n.spp", L"MainPanel_Type_3n.spp"},                  // 35
    {L"MainPanel_Type_4.spp", L"MainPanel_Type_4.spp"},             // 36
    {L"MainPanel_Type_5.spp", L"MainPanel_Type_5.spp"},             // 37
    {L"MainPanel_Type_6.spp", L"MainPanel_Type_6.spp"},             // 38
    {L"MainPanel_Type_7.spp", L"MainPanel_Type_7.spp"},             // 39
    {L"mainfrm_icon.spp", L"tray_online.spp"},                      // 40
    {L"separator.spp", L"spliter.spp"},                             // 41
    {L"log16.spp", L"log16.spp"},                                   // 42
};

// Indexed by state, 0 to 5, with no file extension in the names: state 1 is "state_busy" in style
// 1 and "icon_busy" in style 2.
constexpr ImageNames kStateNames[] = {
    {L"state_online", L"icon_online"},   {L"state_busy", L"icon_busy"},
    {L"state_leave", L"icon_leave"},     {L"state_offline", L"icon_offline"},
    {L"tabbuttonnormal", L"tabbuttonnormal"}, {L"tabbuttonpress", L"tabbuttonpress"},
};

// N is deduced from the table passed in, so the range check follows the table when rows are added.
// Index 8 of kImageNames in style 2 gives "state_busy.spp"; index 43 is past the last row and
// gives an empty name.
template <size_t N>
std::wstring NameIn(const ImageNames (&table)[N], int index, int style)
{
    if (index < 0 || index >= int(N))
        return {};
    if (style == 1)
        return table[index].style1;
    if (style == 2)
        return table[index].style2;
    return {};
}

} // namespace

CSkinRes* GetAppSkinRes() { return g_appSkinRes; }

void SetAppSkinRes(CSkinRes* resources) { g_appSkinRes = resources; }

CSkinRes::CSkinRes(int namingStyle) : m_style(namingStyle) {}

CSkinRes::~CSkinRes() = default;

int CSkinRes::Open()
{
    // "%sskin\OvikIm.dui" and "%sskin\BlueIce.skn" on Windows; the folder
    // separator here is "/".
    const std::wstring folder = platform::GetAppPath() + L"skin/";
    // Cleared first so that a second Open does not report the refusal of an earlier one.
    m_refusal.clear();
    // The new engine is opened before reset deletes the old one. A null result still drops the old
    // engine, and pointers taken earlier from GetEngine are dangling after this line.
    m_engine.reset(OpenSkinW(folder + L"OvikIm.dui", folder + L"BlueIce.skn", 0, 0, 1, &m_refusal));
    return m_engine ? 0 : 1;
}

// A missing image gives an empty icon, which the loaders store over whatever was there before.
QIcon CSkinRes::IconOf(const std::wstring& name)
{
    const QPixmap bitmap = GetBitmap(name);
    return bitmap.isNull() ? QIcon() : QIcon(bitmap);
}

// Without a QGuiApplication instance the cast gives null and the resource icon keeps its earlier
// value.
int CSkinRes::LoadOverlayIcons()
{
    m_busyOverlay = IconOf(GetImageName(8));
    m_awayOverlay = IconOf(GetImageName(10));
    // The program's own icon, which the client sets on the application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_resourceIcon = QGuiApplication::windowIcon();
    return 0;
}

int CSkinRes::LoadStatusIcons()
{
    // The position here is the index GetStatusIcon takes: index 0 holds image 6 and index 4 holds
    // image 0.
    constexpr int kImages[6] = {6, 2, 3, 4, 0, 1};
    for (size_t i = 0; i < m_statusIcons.size(); ++i)
        m_statusIcons[i] = IconOf(GetImageName(kImages[i]));
    return 1;
}

const QIcon& CSkinRes::GetStatusIcon(int i) const
{
    // Static because the function returns a reference, which must outlive the call for an index
    // out of range too.
    static const QIcon none;
    return i >= 0 && i < int(m_statusIcons.size()) ? m_statusIcons[size_t(i)] : none;
}

std::wstring CSkinRes::GetStateImageName(int state) const { return NameIn(kStateNames, state, m_style); }

std::wstring CSkinRes::GetImageName(int id) const { return NameIn(kImageNames, id, m_style); }

std::wstring CSkinRes::GetStatusImageName(int index) const
{
    // The narrower check matters: GetImageName alone would also accept 3 to 42, which are not
    // contact status pictures.
    return index >= 0 && index <= 2 ? GetImageName(index) : std::wstring();
}

std::wstring CSkinRes::GetBackgroundName(int skinIndex) const
{
    // Every style but 2 has a single background, whatever the index.
    if (m_style != 2)
        return L"LoginBackground";
    if (skinIndex >= 1 && skinIndex <= 15)
        return L"logback_" + std::to_wstring(skinIndex);
    // Numbered from 1 again: 201 gives "logback_p1" and 210 gives "logback_p10". Indexes outside
    // both ranges, such as the initial 0, give an empty name.
    if (skinIndex >= 201 && skinIndex <= 210)
        return L"logback_p" + std::to_wstring(skinIndex - 200);
    return {};
}

int CSkinRes::ApplyImage(const std::wstring& name)
{
    if (!m_engine) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // The cast is unchecked, so the kind asked for must be one whose objects are ISkinImage.
    auto* image = static_cast<ISkinImage*>(m_engine->FindObject(SKIN_KIND_IMAGE, name, nullptr, 0xFFFF));
    if (!image) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    m_engine->ApplyImage(image);
    return 0;
}

int CSkinRes::SetControlImage(const std::wstring& name, ISkinElement* element)
{
    if (!element || !m_engine) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    auto* image = static_cast<ISkinImage*>(m_engine->FindObject(SKIN_KIND_IMAGE, name, nullptr, 0xFFFF));
    if (!image) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // Attached before the refresh, so that the redraw already uses the new image.
    element->Attach(image);
    element->Refresh();
    return 0;
}

QPixmap CSkinRes::GetBitmap(const std::wstring& name)
{
    if (!m_engine) {
        OVIK_LOG_PV(ClientLog());
        return {};
    }
    auto* image = static_cast<ISkinImage*>(m_engine->FindObject(SKIN_KIND_BITMAP, name, nullptr, 0xFFFF));
    // A missing bitmap is not logged, unlike a missing engine; callers see only the null pixmap.
    return image ? image->GetHBitmap(-1, 0) : QPixmap();
}

QPixmap CSkinRes::DrawImage(const std::wstring& name, const QRect& rect)
{
    if (!m_engine) {
        OVIK_LOG_PV(ClientLog());
        return {};
    }
    auto* image = static_cast<ISkinImage*>(m_engine->FindObject(SKIN_KIND_IMAGE, name, nullptr, 0xFFFF));
    return image ? image->Draw(rect, 0) : QPixmap();
}
