#include "updater/update_view.h"

#include "updater/update_app.h"

#include <cmath>

namespace updater {

const char* StatusText(int code)
{
    switch (code) {
    case 0: return "升级成功";
    case 1: return "连接服务器失败";
    case 2: return "下载更新信息";
    case 3: return "计算下载包大小";
    case 4: return "正在下载更新包";
    case 5: return "下载完所有的更新包";
    case 6: return "下载更新包失败";
    case 7: return "正在解压下载的更新包";
    case 8: return "解压包失败";
    case 9: return "分析配置文件";
    case 10: return "分析配置文件失败";
    case 11: return "备份原文件";
    case 12: return "备份原文件失败";
    case 13: return "终止运行中的程序失败";
    case 14: return "正在更新文件";
    case 15: return "更新文件失败";
    case 16: return "升级失败，回滚至前版本";
    case 17: return "运行程序失败";
    case 18: return "正在清除临时文件";
    case 19: return "升级失败,请到相关页面下载安装包!\r\n或请联系管理员!";
    default: return nullptr;
    }
}

StatusEffect UpdateViewModel::OnStatus(int code)
{
    StatusEffect effect;
    effect.text = StatusText(code);
    switch (code) {
    case STATUS_SUCCEEDED:
        m_outcome = OUTCOME_SUCCESS;
        effect.finishDone = effect.enableFinish = true;
        break;
    case STATUS_NO_CONNECTION:
        m_outcome = OUTCOME_NO_CONNECTION;
        effect.showProgressView = effect.hideDownload = effect.enableFinish = true;
        break;
    case STATUS_FAILED:
        m_outcome = OUTCOME_FAILURE;
        effect.finishDone = effect.enableFinish = true;
        break;
    default:
        break;
    }
    return effect;
}

std::string UpdateViewModel::AddPackage(const package& item)
{
    std::string version = item.version.ToText();
    // The details so far are kept whole: cut to a fixed length they would lose
    // the end of an earlier version's description once a few were added.
    // Lines end with "\n", the text view's own line end, not "\r\n".
    m_details = version + ":\n" + DecodeDescription(item) + "\n\n" + m_details;
    ++m_rows;
    return version;
}

int UpdateViewModel::ProgressPosition(double total, double done)
{
    if (!(total > 0) || !std::isfinite(total) || !std::isfinite(done) || done <= 0)
        return 0;
    double position = done / total * kProgressRange;
    if (position >= kProgressRange)
        return kProgressRange;
    return static_cast<int>(position);
}

RestartKind UpdateViewModel::RestartDecision() const
{
    switch (m_outcome) {
    case OUTCOME_SUCCESS: return RestartKind::Plain;
    case OUTCOME_FAILURE: return RestartKind::AskThenForced;
    case OUTCOME_NO_CONNECTION: return RestartKind::Forced;
    default: return RestartKind::None;
    }
}

std::string DecodeBase64(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        if (c == '=') return 0;
        return -1;
    };
    if (text.size() % 4 != 0)
        return {};
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = value(text[i + k]);
            if (v[k] < 0)
                return {};
        }
        uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>((group >> 16) & 0xff);
        out += static_cast<char>((group >> 8) & 0xff);
        out += static_cast<char>(group & 0xff);
    }
    size_t zero = out.find('\0');
    if (zero != std::string::npos)
        out.resize(zero);
    return out;
}

// Narrow text here is UTF-8, so the description's characters are kept as
// they are, each checked whole: two- and four-byte forms are read as such
// (not every lead byte as the start of three), and a broken or cut-off form
// is dropped rather than turned into another character.
std::string Utf8ToAnsi(const std::string& bytes)
{
    std::string out;
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        unsigned char b0 = static_cast<unsigned char>(bytes[i]);
        size_t length;
        uint32_t minimum;
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000;
        } else {
            ++i; // a stray continuation byte or an invalid lead byte
            continue;
        }
        if (i + length > n)
            break; // cut off by the end of the data
        uint32_t code = b0 & (0x7F >> length);
        bool ok = true;
        for (size_t k = 1; k < length; ++k) {
            unsigned char b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            code = (code << 6) | (b & 0x3F);
        }
        if (!ok || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            ++i;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    return out;
}

std::string DecodeDescription(const package& item)
{
    return Utf8ToAnsi(DecodeBase64(item.description));
}

} // namespace updater
