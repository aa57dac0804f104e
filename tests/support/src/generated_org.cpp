// A generated organisation of any size for the sample server: divisions,
// departments and teams three levels below the company, members with
// Chinese names spread evenly over the teams. Everything follows from the
// member's number, so the same size always gives the same organisation.
#include "imtest/sample_org.h"


#include <array>
#include <cstdio>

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
    constexpr size_t kTeamCount = kDivisions.size() * kDepartments.size() * kTeams.size();
    // Members per team, in member order: member i goes to team i % teams.
    std::vector<std::string> teamXml(kTeamCount);
    std::vector<std::string> teamNames(kTeamCount);
    for (size_t t = 0; t < kTeamCount; ++t) {
        const size_t division = t / (kDepartments.size() * kTeams.size());
        const size_t department = (t / kTeams.size()) % kDepartments.size();
        teamNames[t] = std::string(kDivisions[division]) + kDepartments[department] + kTeams[t % kTeams.size()];
    }
    std::vector<SampleAccount> generated(static_cast<size_t>(users));
    // Members chat, send files and pictures and edit their own details.
    uint32_t memberRights = 0;
    for (const char* right : {"allow_muc_invite", "limit_muc_invite", "allow_send_offline_file", "limit_offline_file",
                              "limit_send_picture", "allow_file_transfers", "allow_sendfile_ingroup",
                              "limit_file_transfers", "allow_muc_send_file", "limit_muc_send_file",
                              "allow_edit_avatar", "allow_edit_nick"})
        memberRights |= RightBit(right);
    char number[16];
    for (int i = 0; i < users; ++i) {
        const uint64_t h = Mix(static_cast<uint64_t>(i) + 1);
        std::snprintf(number, sizeof number, "u%06d", i + 1);
        SampleAccount& a = generated[static_cast<size_t>(i)];
        a.uid = std::string(number) + "@" + m_domain;
        a.password = std::string(number) + "-pw";
        std::string given = Pick(kGiven, h >> 8);
        if ((h >> 16) % 3 != 0)
            given += Pick(kGiven, h >> 24);
        a.name = given;
        a.realname = std::string(Pick(kSurnames, h)) + given;
        a.gender = (h >> 32) % 2 ? "M" : "F";
        const size_t team = static_cast<size_t>(i) % kTeamCount;
        a.department = teamNames[team];
        a.duty = Pick(kDuties, h >> 40);
        a.email = a.uid;
        std::snprintf(number, sizeof number, "%08llu", static_cast<unsigned long long>((h >> 20) % 100000000));
        a.mobilephone = std::string("139") + number;
        std::snprintf(number, sizeof number, "%04d-%02d-%02d", 1960 + static_cast<int>((h >> 44) % 40),
                      1 + static_cast<int>((h >> 50) % 12), 1 + static_cast<int>((h >> 54) % 28));
        a.birthday = number;
        a.rights = memberRights;
        std::string& xml = teamXml[team];
        xml += "<user";
        AppendAttribute(xml, "uid", a.uid);
        AppendAttribute(xml, "name", a.realname);
        AppendAttribute(xml, "gender", a.gender);
        AppendAttribute(xml, "pos", std::to_string(i / static_cast<int>(kTeamCount) + 1));
        AppendAttribute(xml, "nickname", a.name);
        xml += "/>";
    }
    // The generated divisions go below the company, after its own departments.
    std::string tree;
    tree.reserve(static_cast<size_t>(users) * 110 + 64 * 1024);
    int groupId = 1000;
    for (size_t d = 0; d < kDivisions.size(); ++d) {
        tree += "<group id=\"" + std::to_string(++groupId) + "\" name=\"" + kDivisions[d] + "\" pos=\"" +
                std::to_string(d + 10) + "\">";
        for (size_t p = 0; p < kDepartments.size(); ++p) {
            tree += "<group id=\"" + std::to_string(++groupId) + "\" name=\"" + kDepartments[p] + "\" pos=\"" +
                    std::to_string(p + 1) + "\">";
            for (size_t t = 0; t < kTeams.size(); ++t) {
                const size_t team = (d * kDepartments.size() + p) * kTeams.size() + t;
                tree += "<group id=\"" + std::to_string(++groupId) + "\" name=\"" + kTeams[t] + "\" pos=\"" +
                        std::to_string(t + 1) + "\">";
                tree += teamXml[team];
                tree += "</group>";
            }
            tree += "</group>";
        }
        tree += "</group>";
    }
    // The tree goes inside the company's group: the text is spliced and
    // parsed once, which costs far less than building it node by node.
    std::lock_guard lock(m_mutex);
    const std::string companyEnd = "</group></structure>";
    if (m_structure.size() >= companyEnd.size() &&
        m_structure.compare(m_structure.size() - companyEnd.size(), companyEnd.size(), companyEnd) == 0)
        m_structure.insert(m_structure.size() - companyEnd.size(), tree);
    else if (m_structure.size() >= 12 && m_structure.compare(m_structure.size() - 12, 12, "</structure>") == 0)
        m_structure.insert(m_structure.size() - 12, tree);
    else
        m_structure = "<structure>" + tree + "</structure>";
    m_structureDoc.reset();
    m_structureDoc.load_buffer(m_structure.data(), m_structure.size(), pugi::parse_default, pugi::encoding_utf8);
    for (SampleAccount& a : generated) {
        m_order.push_back(a.uid);
        m_accounts[a.uid] = std::move(a);
    }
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
