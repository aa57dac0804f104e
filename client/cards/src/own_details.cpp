// The own-details editor's decisions; see own_details.h.
#include "cards/own_details.h"

#include "cards/mail_rule.h"

// Holds the decisions of the own-details editor: filling the form from the cached card, checking
// what was typed, then storing and sending it. CommitOwnDetails does not check the fields, so
// CheckOwnDetails has to pass first. It reports only the first fault, in the order e-mail,
// telephone, mobile, and accepts empty fields.
OwnDetailsFault CheckOwnDetails(std::wstring_view email, std::wstring_view telephone, std::wstring_view mobile)
{
    if (!email.empty() && !CheckEmailValid(email))
        return OwnDetailsFault::Email;
    // "(010)-1234" passes, while a blank or a "+" is a fault.
    for (wchar_t c : telephone)
        if (!((c >= L'0' && c <= L'9') || c == L'-' || c == L'(' || c == L')'))
            return OwnDetailsFault::Telephone;
    if (!mobile.empty() && mobile.size() < 11)
        return OwnDetailsFault::Mobile;
    return OwnDetailsFault::None;
}

const wchar_t* OwnDetailsFaultText(OwnDetailsFault fault)
{
    switch (fault) {
    case OwnDetailsFault::Email: return L"请输入正确的邮件地址";
    case OwnDetailsFault::Telephone: return L"请输入正确的电话号码";
    case OwnDetailsFault::Mobile: return L"请输入11位的手机号码";
    case OwnDetailsFault::None: break;
    }
    // No fault gives an empty text, never a null pointer.
    return L"";
}

OwnDetails LoadOwnDetails(const std::wstring& cacheFile, const std::wstring& ownUid, const std::wstring& department,
                          const std::wstring& gender)
{
    OwnDetails details;
    // Without a cached entry these fields keep their defaults; those below are set either way.
    if (const std::optional<CardCacheEntry> entry = ReadCardCacheEntry(cacheFile, ownUid)) {
        details.name = entry->name;
        details.duty = entry->duty;
        details.telephone = entry->telphone;
        details.extension = entry->extension;
        details.mobile = entry->mobphone;
    }
    details.email = ownUid;
    details.department = department;
    // An unset gender counts as male, and any value other than "M" as female.
    details.male = gender.empty() || gender == L"M";
    return details;
}

bool CommitOwnDetails(const OwnDetails& details, bool modified, const std::wstring& cacheFile,
                      const std::wstring& ownUid, const std::wstring& nickname, const OwnDetailsSink& sink)
{
    // Only the business card depends on modified; the steps below run each time. Every sink is
    // optional, and calling an empty std::function would throw.
    if (modified && sink.sendBusinessCard)
        sink.sendBusinessCard(ownUid, details.department, details.name, nickname, details.duty, details.email,
                              details.telephone, details.mobile);
    // A failed write does not stop the later steps; the caller learns of it from the return value.
    const bool written = WriteOwnCardCache(
        cacheFile, ownUid,
        OwnCardFields{details.name, details.duty, details.email, details.telephone, details.extension, details.mobile});
    if (sink.storeGender)
        sink.storeGender(details.male ? L"M" : L"F");
    if (sink.settingsChanged)
        sink.settingsChanged();
    if (sink.sendVCard)
        sink.sendVCard();
    return written;
}
