#include "history/history_export.h"

#include "history/log_file.h"
#include "history/msg_parser.h"

#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <iconv.h>

namespace {

// Wide characters converted per iconv pass, and GBK bytes gathered before
// they go to the sink.
constexpr size_t kPieceChars = 16384;
constexpr size_t kOutBytes = 256 * 1024;
// UTF-8 bytes decoded at a time.
constexpr size_t kUtf8Piece = 65536;

iconv_t Converter(void* cd) { return static_cast<iconv_t>(cd); }

} // namespace

CGbkTextWriter::CGbkTextWriter(Sink sink) : m_sink(std::move(sink))
{
    // Wide text goes to GBK in one step: a character GBK lacks stops the
    // pass at that character alone, and the pass goes on after it. (From
    // UTF-8 the conversion takes two steps, and each stop converts a whole
    // buffer of the first step again: a text of such characters then costs
    // thousands of times more per byte.)
    iconv_t cd = iconv_open("GBK", "WCHAR_T");
    m_cd = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
    m_ok = m_cd != nullptr;
    m_piece.reserve(kPieceChars + 2);
    m_out.reserve(kOutBytes + 4 * kPieceChars);
}

CGbkTextWriter::~CGbkTextWriter()
{
    if (m_cd)
        iconv_close(Converter(m_cd));
}

void CGbkTextWriter::PutWide(std::wstring_view text)
{
    if (!m_ok)
        return;
    for (const wchar_t c : text) {
        if (c == L'\n') {
            m_piece += L'\r';
            m_piece += L'\n';
        } else if (c > 0xFFFF || c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF)) {
            // Never in GBK: written as "?" here, without asking iconv.
            m_piece += L'?';
        } else {
            m_piece += c;
        }
        if (m_piece.size() >= kPieceChars)
            ConvertPiece();
    }
}

void CGbkTextWriter::PutUtf8(std::string_view text)
{
    if (!m_ok)
        return;
    // Cut where a character starts (moved back by at most three
    // continuation bytes), so that no sequence is split between pieces.
    const auto characterStart = [text](size_t at) {
        for (size_t back = 0; back < 4 && at > back; ++back)
            if ((static_cast<unsigned char>(text[at - back]) & 0xC0) != 0x80)
                return at - back;
        return at;
    };
    std::wstring wide(std::min(text.size(), kUtf8Piece), L'\0');
    for (size_t at = 0; at < text.size() && m_ok;) {
        size_t next = std::min(text.size(), at + kUtf8Piece);
        if (next < text.size())
            next = characterStart(next);
        if (next <= at)
            next = std::min(text.size(), at + kUtf8Piece);
        const size_t n = platform::DecodeUTF8Into(text.substr(at, next - at), wide.data());
        PutWide(std::wstring_view(wide.data(), n));
        at = next;
    }
}

void CGbkTextWriter::ConvertPiece()
{
    if (m_piece.empty() || !m_ok)
        return;
    char* in = reinterpret_cast<char*>(m_piece.data());
    size_t inLeft = m_piece.size() * sizeof(wchar_t);
    char buffer[16384];
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof(buffer);
        const size_t r = iconv(Converter(m_cd), &in, &inLeft, &to, &toLeft);
        m_out.append(buffer, sizeof(buffer) - toLeft);
        if (r != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // A character GBK cannot hold (one of the few in the BMP): "?", and
        // the pass goes on after exactly that character.
        m_out += '?';
        const size_t skip = std::min(inLeft, sizeof(wchar_t));
        in += skip;
        inLeft -= skip;
    }
    m_piece.clear();
    Emit(false);
}

void CGbkTextWriter::Emit(bool all)
{
    if (m_out.empty() || (!all && m_out.size() < kOutBytes))
        return;
    if (m_ok && !m_sink(m_out))
        m_ok = false;
    m_out.clear();
}

bool CGbkTextWriter::Flush()
{
    ConvertPiece();
    Emit(true);
    return m_ok;
}

std::string CGbkTextWriter::Convert(std::wstring_view text)
{
    std::string bytes;
    CGbkTextWriter writer([&bytes](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    writer.PutWide(text);
    writer.Flush();
    return bytes;
}

ExportResult ExportHistoryText(history& store, const his_feild_st& filter, const std::wstring& path,
                               const ExportHooks& hooks)
{
    const auto cancelled = [&hooks] { return hooks.cancelled && hooks.cancelled(); };
    const std::wstring& type = filter.type;
    const bool known = type == L"single" || type == L"multi" || type == L"system" || type == L"room";
    int total = -1;
    if (known && hooks.progress) {
        total = store.count_query(filter);
        hooks.progress(0, total);
    }
    if (cancelled())
        return ExportResult::kCancelled;
    // One body at a time, each parsed where it lies.
    const history::query_handle query = store.open_query(filter, 0, history::bodies::apart);
    if (!query)
        return ExportResult::kFailed;
    platform::AtomicFileWriter out;
    if (!out.Open(platform::W2UTF8(path))) {
        store.close_query(query);
        HistoryLog().Write(6, L"export file %ls cannot be created", path.c_str());
        return ExportResult::kFailed;
    }

    CHistoryMsgParser parser;
    parser.SetPictures(false);
    parser.SetTimeFormat(L"%Y-%m-%d %H:%M:%S");
    // Text runs stay UTF-8 as stored, converted a piece at a time.
    parser.SetUtf8Text(true);
    bool stop = false;
    CGbkTextWriter text([&](std::string_view bytes) {
        if (cancelled()) {
            stop = true;
            return false;
        }
        return out.Write(bytes);
    });
    int done = 0;
    while (known && text.Ok()) {
        if (cancelled()) {
            stop = true;
            break;
        }
        const his_feild_st* record = store.read_query(query);
        if (!record)
            break;
        // The record's own type decides how its body reads; the filter's
        // type decides the layout.
        std::string body;
        if (type != L"room")
            store.read_body(query, body);
        const MsgRecord msg = parser.ToRecord(*record, std::move(body));
        text.PutWide(record->from + L"   " + msg.time + L"\n");
        if (type == L"system" || type == L"room")
            text.PutWide(L"主题：" + record->subject + L"\n");
        if (type == L"room") {
            text.PutWide(L"参与者：\n");
            text.PutWide(record->to);
        } else {
            for (const BodyItem& item : msg.items) {
                if (item.utf8.empty())
                    text.PutWide(item.text);
                else
                    text.PutUtf8(item.utf8);
            }
        }
        text.PutWide(L"\n\n");
        ++done;
        if (hooks.progress)
            hooks.progress(done, total);
    }
    store.close_query(query);
    const bool written = text.Flush();
    if (stop || cancelled())
        return ExportResult::kCancelled;   // the writer removes its temporary
    if (!out.Commit() || !written) {
        HistoryLog().Write(6, L"export file %ls not written", path.c_str());
        return ExportResult::kFailed;
    }
    return ExportResult::kWritten;
}

CHistoryExporter::CHistoryExporter(std::wstring storePath, Progress progress, Done done)
    : m_storePath(std::move(storePath)), m_progress(std::move(progress)), m_done(std::move(done))
{
}

CHistoryExporter::~CHistoryExporter()
{
    Cancel();
    Join();
}

void CHistoryExporter::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CHistoryExporter::Start(const his_feild_st& filter, const std::wstring& path)
{
    if (m_running.load())
        return false;
    Join();
    m_cancel = false;
    m_running = true;
    m_thread = std::thread([this, filter, path] {
        ExportResult result = ExportResult::kFailed;
        {
            // One store object per thread: this one belongs to the export.
            // It has no damage handler: the window's reader sets a damaged
            // file aside, and this connection follows it.
            history store;
            store.set_index_catch_up(false); // the client's work, as for the window's reader
            if (store.open(m_storePath)) {
                store.set_cancel_check([this] { return m_cancel.load(); });
                ExportHooks hooks;
                hooks.cancelled = [this] { return m_cancel.load(); };
                hooks.progress = m_progress;
                result = ExportHistoryText(store, filter, path, hooks);
            } else {
                HistoryLog().Write(6, L"history store cannot be opened for the export: %ls",
                                   platform::UTF82W(store.last_error()).c_str());
            }
            if (m_cancel.load())
                result = ExportResult::kCancelled;
        }
        m_running = false;
        if (m_done)
            m_done(result);
    });
    return true;
}

void CHistoryExporter::Cancel() { m_cancel = true; }
