// A generated organisation of any size for the sample server: divisions,
// departments and teams three levels below the company, members with
// Chinese names spread evenly over the teams. Everything follows from the
// member's number, so the same size always gives the same organisation.
#include "imtest/sample_org.h"


#include <array>
#include <string>

namespace imtest {

namespace {

constexpr std::array kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱",
                                  "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯",
                                  "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "蔡", "余", "杜",
                                  "叶", "程", "苏", "魏", "吕", "丁", "任", "沈", "欧阳", "司马", "上官", "诸葛"};
constexpr std::array kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
                               "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "华", "建", "国", "文", "辉", "玲",
                               "晓", "红", "亮", "鹏", "飞", "婷", "雪", "琳", "浩", "宇", "欣", "怡", "子", "涵",
                               "梓", "轩", "思", "雨", "嘉", "博", "晨", "阳", "佳", "瑞", "凯", "峰", "悦", "宁"};
constexpr std::array kDivisions = {"研发中心", "市场中心", "销售中心", "财务中心",
                                   "人力资源中心", "运营中心", "客服中心", "行政中心"};
constexpr std::array kDepartments = {"一部", "二部", "三部", "四部", "五部"};
constexpr std::array kTeams = {"第一组", "第二组", "第三组", "第四组"};
constexpr std::array kDuties = {"工程师", "专员", "经理", "主管", "助理", "顾问"};

// A well-mixed number from a member's number (splitmix64).
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

template <size_t N>
const char* Pick(const std::array<const char*, N>& list, uint64_t value)
{
    return list[value % N];
}

// `value` as `width` decimal digits at `out` (the leading ones zero); the
// printf family costs more than everything else a member needs.
void PutDigits(char* out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// A member's number: "u" and at least six digits.
std::string MemberNumber(size_t n)
{
    std::string digits = std::to_string(n);
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    return "u" + digits;
}

void AppendAttribute(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;   // generated texts hold no markup characters
    out += '"';
}

} // namespace

void SampleOrganisation::Generate(int users)
{
    if (users < 0)
        users = 0;
    const auto count = static_cast<size_t>(users);
    constexpr size_t kTeamCount = kDivisions.size() * kDepartments.size() * kTeams.size();
    std::vector<std::string> teamNames(kTeamCount);
    for (size_t t = 0; t < kTeamCount; ++t) {
        const size_t division = t / (kDepartments.size() * kTeams.size());
        const size_t department = (t / kTeams.size()) % kDepartments.size();
        teamNames[t] = std::string(kDivisions[division]) + kDepartments[department] + kTeams[t % kTeams.size()];
    }
    // Members chat, send files and pictures and edit their own details.
    uint32_t memberRights = 0;
    for (const char* right : {"allow_muc_invite", "limit_muc_invite", "allow_send_offline_file", "limit_offline_file",
                              "limit_send_picture", "allow_file_transfers", "allow_sendfile_ingroup",
                              "limit_file_transfers", "allow_muc_send_file", "limit_muc_send_file",
                              "allow_edit_avatar", "allow_edit_nick"})
        memberRights |= RightBit(right);

    std::lock_guard lock(m_mutex);
    // Each member is made once, in place in the account map (whose nodes
    // stay where they are). The numbered uids come in ascending order and
    // after the fixture's, so the end is the insertion hint.
    std::vector<const SampleAccount*> members(count);
    m_order.reserve(m_order.size() + count);
    const std::string domain = "@" + m_domain;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t h = Mix(static_cast<uint64_t>(i) + 1);
        const std::string number = MemberNumber(i + 1);
        std::string uid = number + domain;
        auto placed = m_accounts.emplace_hint(m_accounts.end(), uid, SampleAccount{});
        SampleAccount& a = placed->second;
        a.password = number + "-pw";
        std::string given = Pick(kGiven, h >> 8);
        if ((h >> 16) % 3 != 0)
            given += Pick(kGiven, h >> 24);
        a.realname = Pick(kSurnames, h);
        a.realname += given;
        a.name = std::move(given);
        a.gender = (h >> 32) % 2 ? "M" : "F";
        a.department = teamNames[i % kTeamCount];
        a.duty = Pick(kDuties, h >> 40);
        a.email = uid;
        char mobile[] = "139########";
        PutDigits(mobile + 3, (h >> 20) % 100000000, 8);
        a.mobilephone = mobile;
        char birthday[] = "####-##-##";
        PutDigits(birthday, 1960 + (h >> 44) % 40, 4);
        PutDigits(birthday + 5, 1 + (h >> 50) % 12, 2);
        PutDigits(birthday + 8, 1 + (h >> 54) % 28, 2);
        a.birthday = birthday;
        a.rights = memberRights;
        m_order.push_back(uid);
        a.uid = std::move(uid);
        members[i] = &a;
    }

    // The generated divisions go below the company, after its own
    // departments: the structure text is written once, around the existing
    // one, and parsed once, which costs far less than building it node by
    // node. Member i is in team i % teams, in member order.
    const std::string companyEnd = "</group></structure>";
    size_t at = 0;
    if (m_structure.size() >= companyEnd.size() &&
        m_structure.compare(m_structure.size() - companyEnd.size(), companyEnd.size(), companyEnd) == 0)
        at = m_structure.size() - companyEnd.size();
    else if (m_structure.size() >= 12 && m_structure.compare(m_structure.size() - 12, 12, "</structure>") == 0)
        at = m_structure.size() - 12;
    else {
        m_structure = "<structure></structure>";
        at = m_structure.size() - 12;
    }
    std::string text;
    text.reserve(m_structure.size() + count * 120 + 64 * 1024);
    text.append(m_structure, 0, at);
    int groupId = 1000;
    for (size_t d = 0; d < kDivisions.size(); ++d) {
        text += "<group id=\"" + std::to_string(++groupId) + "\" name=\"" + kDivisions[d] + "\" pos=\"" +
                std::to_string(d + 10) + "\">";
        for (size_t p = 0; p < kDepartments.size(); ++p) {
            text += "<group id=\"" + std::to_string(++groupId) + "\" name=\"" + kDepartments[p] + "\" pos=\"" +
                    std::to_string(p + 1) + "\">";
            for (size_t t = 0; t < kTeams.size(); ++t) {
                const size_t team = (d * kDepartments.size() + p) * kTeams.size() + t;
                text += "<group id=\"" + std::to_string(++groupId) + "\" name=\"" + kTeams[t] + "\" pos=\"" +
                        std::to_string(t + 1) + "\">";
                for (size_t i = team, pos = 1; i < count; i += kTeamCount, ++pos) {
                    const SampleAccount& a = *members[i];
                    text += "<user";
                    AppendAttribute(text, "uid", a.uid);
                    AppendAttribute(text, "name", a.realname);
                    AppendAttribute(text, "gender", a.gender);
                    AppendAttribute(text, "pos", std::to_string(pos));
                    AppendAttribute(text, "nickname", a.name);
                    text += "/>";
                }
                text += "</group>";
            }
            text += "</group>";
        }
        text += "</group>";
    }
    text.append(m_structure, at, std::string::npos);
    m_structure = std::move(text);
    m_structureDoc.reset();
    m_structureDoc.load_buffer(m_structure.data(), m_structure.size(), pugi::parse_default, pugi::encoding_utf8);
    StructureChanged();
}

size_t SampleOrganisation::memberCount() const
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    std::vector<pugi::xml_node> groups{m_structureDoc.document_element()};
    for (size_t i = 0; i < groups.size(); ++i)
        for (pugi::xml_node child : groups[i].children()) {
            if (std::string_view(child.name()) == "group")
                groups.push_back(child);
            else if (std::string_view(child.name()) == "user")
                ++count;
        }
    return count;
}

} // namespace imtest
