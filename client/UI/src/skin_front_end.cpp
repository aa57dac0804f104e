#include "ui/skin_front_end.h"

#include "event/client_log.h"
#include "skinres/skin_res.h"

// A failed check logs "p = v" here, as in the windows and the skin
// resources, with the source by __FILE__, its path in the tree, not by the
// name a Windows build gives the front end whose check it is (for the
// system-message viewer's ".\UI\DlgSysMessageUI"); each window's own checks
// name their sources where they are made.

CSkinFrontEnd::CSkinFrontEnd(std::wstring formName) : m_formName(std::move(formName)) {}

CSkinFrontEnd::~CSkinFrontEnd()
{
    if (m_form && m_formWidget)
        m_form->SetEventSink(nullptr);
}

int CSkinFrontEnd::OpenFormOn(QWidget* host, platform::WindowHandle owner)
{
    if (!host || !platform::IsWindow(owner)) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    if (!m_notify) {
        m_notify = MakeNotify(owner);
        if (!m_notify) {
            OVIK_LOG_PV(ClientLog());
            return 0;
        }
    }
    CSkinRes* resources = GetAppSkinRes();
    if (!resources || !resources->GetEngine()) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    m_engine = resources->GetEngine();
    m_form = m_engine->OpenForm(m_formName, host);
    if (!m_form) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    m_formWidget = m_form->GetWidget();
    m_elements.clear();
    return 1;
}

int CSkinFrontEnd::Init(QWidget* host, platform::WindowHandle owner)
{
    if (!OpenFormOn(host, owner))
        return 0;
    m_form->SetEventSink(this);
    return InitView();
}

ISkinElement* CSkinFrontEnd::Element(const std::wstring& name)
{
    if (!m_form || !m_engine)
        return nullptr;
    if (auto it = m_elements.find(name); it != m_elements.end())
        return it->second;
    auto* element = static_cast<ISkinElement*>(m_engine->FindObject(SKIN_KIND_ELEMENT, name, m_form, 0xFFFF));
    // Only found elements are kept: a missing one is asked for again.
    if (element)
        m_elements.emplace(name, element);
    return element;
}

bool CSkinFrontEnd::IsElement(intptr_t param, const std::wstring& name)
{
    if (param == 0)
        return false;
    return reinterpret_cast<ISkinElement*>(param) == Element(name);
}

int CSkinFrontEnd::RefreshBackground(const std::wstring& elementName)
{
    CSkinRes* resources = GetAppSkinRes();
    ISkinElement* background = Element(elementName);
    if (!resources || !background) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return resources->SetControlImage(resources->GetBackgroundName(resources->GetCurrentSkin()), background);
}

int SetSkinElementText(std::wstring text, ISkinElement* element)
{
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return element->SetText(text);
}

uint16_t GetSkinListCount(ISkinElement* list)
{
    if (!list) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    return static_cast<uint16_t>(list->GetCount());
}

uint16_t SetSkinListItemText(int row, std::wstring text, int flag, ISkinElement* list)
{
    if (!list) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    return static_cast<uint16_t>(list->SetItemText(row, text, flag != 0));
}
