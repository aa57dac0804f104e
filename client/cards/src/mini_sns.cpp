// The personal-space page of the hover card; see mini_sns.h.
#include "cards/mini_sns.h"

#include "common/xml_document.h"
#include "message/stanza_readers.h"
#include "platform/atomic_file.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "richedit/small_edits.h"

#include <QBuffer>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

#include <curl/curl.h>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shows a user's personal space in the hover card: a blog extract and photos, fetched over HTTP.
// CMiniSns::StartLoad clears the page and starts a worker thread, in which LoadSpace fetches and
// parses the reply and then gets each photo through FetchUrl. The finished SnsPage is queued to
// the GUI thread, where Deliver takes it only if no newer load has begun. Each worker has a stop
// flag that reaches down into libcurl's progress callback, so a new load or the destructor can cut
// a transfer short.
void CurlGlobalInit()
{
    // Process-wide and not thread-safe in libcurl, so done exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// What Collect writes into: the body belongs to FetchUrl's caller, and tooLarge tells FetchUrl
// that the size limit ended the transfer.
struct Sink {
    std::string* body;
    size_t maxBytes;
    bool tooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t total = size * count;
    // Checked before appending, so the body never grows past the limit: with 900 of 1000 bytes
    // held, a piece of 100 is taken and one of 101 refused.
    if (sink->body->size() + total > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    sink->body->append(data, total);
    return total;
}

int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any value but 0 makes libcurl abort the transfer; user is the stop flag that FetchUrl was
    // given.
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The photo as a square, cut from the middle of its longer side.
QImage CentreSquare(const QImage& image)
{
    const int w = image.width(), h = image.height();
    if (w == h)
        return image;
    const int side = std::min(w, h);
    // An 80 x 50 photo gives a side of 50, cut from x = 15.
    return w > h ? image.copy((w - h) / 2, 0, side, side) : image.copy(0, (h - w) / 2, side, side);
}

std::string DefaultPhotoFolder()
{
    // The user's temporary folder is private (0700); the page keeps its
    // photos in a folder of its own inside it.
    std::string folder = platform::W2UTF8(platform::GetTempDir()) + "sns/";
    ::mkdir(folder.c_str(), 0700);
    // The slash at the end is needed, since LoadSpace appends the file name directly.
    return folder;
}

} // namespace

// Blocks until the transfer ends, so it belongs on a worker thread. It returns false for an
// address that may not be browsed, a failed transfer, a body over maxBytes or a set stop flag;
// body may then hold part of a reply and must not be used.
bool FetchUrl(const std::string& url, size_t maxBytes, long connectTimeoutMs, long totalTimeoutMs,
              const std::atomic<bool>& stop, std::string& body)
{
    body.clear();
    if (!IsBrowsableAddress(platform::UTF82W(url)))
        return false;
    // Has to come before the first handle: curl_easy_init would otherwise do the global setup
    // itself, without the guard against two threads.
    CurlGlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    Sink sink{&body, maxBytes};
    // The proxy comes from the environment (http_proxy, https_proxy,
    // no_proxy), which libcurl reads by itself.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The reads are libcurl fetches of http and https only, in place of
    // WinINet's: an address from the server reaches no other scheme.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects follow a list of their own, whose default also admits FTP.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // A status of 400 or above counts as a failure; otherwise the server's error page would be
    // taken for the reply.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
    // Keeps libcurl from using signals for its timeouts, which do not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // libcurl calls the progress callback, and with it the stop check, only when this is set to 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // The flag is read once more, as it may have been set after the last progress call.
    return rc == CURLE_OK && !sink.tooLarge && !stop.load();
}

// Runs on the worker thread and fills page step by step. A missing or unreadable reply fails the
// whole load, while a bad photo only leaves its slot empty. After false, page may be half filled
// and is not to be shown.
bool LoadSpace(const std::string& url, const std::string& photoFolder, const SnsLimits& limits,
               const std::atomic<bool>& stop, SnsPage& page)
{
    std::string reply;
    if (!FetchUrl(url, limits.replyMaxBytes, limits.connectTimeoutMs, limits.replyTimeoutMs, stop, reply))
        return false;
    CXmlDocument document(std::move(reply));
    if (document.Load() != 0 || !document.IsLoaded())
        return false;
    SnsInfoRecord info;
    if (!UnPackSnsInfo(document, info))
        return false;
    page.layout = LayOutSpace(info);
    const auto n = static_cast<size_t>(page.layout.photoCount);
    page.photos.assign(n, QImage());
    // photoCount must not exceed the links and image addresses in info, since both are read up to
    // that count without a check.
    page.photoLinks.assign(info.photoLinks.begin(), info.photoLinks.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t i = 0; i < n; ++i) {
        // A stop during a photo's fetch looks like a failed photo there; this test ends the loop
        // in the next round.
        if (stop.load())
            return false;
        // A photo that cannot be fetched or read keeps its slot, empty.
        std::string bytes;
        if (!FetchUrl(platform::W2UTF8(info.photoImages[i]), limits.photoMaxBytes, limits.connectTimeoutMs,
                      limits.photoTimeoutMs, stop, bytes))
            continue;
        // What the photo decodes to is checked from its header first.
        const QImage image = platform::ReadBoundedPicture(
            QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), nullptr,
            platform::ShownPictureLimits());
        if (image.isNull())
            continue;
        const QImage square = CentreSquare(image);
        // Kept under a name of the page's own making, one per slot and
        // program, so no server text picks a path and the folder never grows.
        if (!photoFolder.empty()) {
            // Encoded in memory first, so the file is written in one step. If that fails the page
            // is still complete, as it shows the picture held in memory.
            QByteArray stored;
            QBuffer buffer(&stored);
            buffer.open(QIODevice::WriteOnly);
            if (square.save(&buffer, "BMP"))
                platform::WriteFileAtomically(photoFolder + "photo-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(i) + ".bmp",
                                            std::string_view(stored.constData(), static_cast<size_t>(stored.size())));
        }
        // The file keeps the square at its full size; only the shown copy is reduced to 50 x 50.
        page.photos[i] = square.scaled(50, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return !stop.load();
}

// ---- CMiniSns ----

CMiniSns::CMiniSns(std::function<void()> onCancel, QWidget* parent)
    : CVisChildDialog(parent), m_onCancel(std::move(onCancel))
{
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // change over a photo.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    m_text = new CExtRichEdit(this);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->document()->setDocumentMargin(2);
    m_text->setGeometry(0, 0, 0, 0);
    m_text->hide();
    openUrl = [](const std::string& url) { return platform::OpenUrl(url); };
    // openUrl is looked up at each click, so one set after construction is used too.
    m_text->SetUrlOpener([this](const std::string& url) {
        return IsBrowsableAddress(platform::UTF82W(url)) && openUrl && openUrl(url);
    });
}

// The threads use this object, and destroying a std::thread that has not been joined ends the
// program.
CMiniSns::~CMiniSns() { StopWorkers(); }

void CMiniSns::StopWorkers()
{
    // All workers are told to stop before the first one is joined, so they wind down together and
    // the wait is not the sum of them all.
    for (auto& worker : m_workers)
        worker->stop = true;
    for (auto& worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
    m_workers.clear();
}

// Joins and drops the workers that have finished, without waiting for the others, and returns how
// many are still held.
size_t CMiniSns::ReapWorkers()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // done is the last thing a thread sets, so this join hardly waits and the GUI thread is
        // not held up.
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    return m_workers.size();
}

// Brings the page back to its loading text. Running workers are not touched; StartLoad stops them
// itself.
void CMiniSns::Clear()
{
    m_layout = {};
    m_photos.clear();
    m_photoLinks.clear();
    m_text->clear();
    m_text->SetAddress({});
    m_text->setGeometry(0, 0, 0, 0);
    m_text->hide();
    m_loaded = false;
    unsetCursor();
}

void CMiniSns::StartLoad(const std::wstring& uid)
{
    Clear();
    m_uid = uid;
    const uint64_t generation = ++m_generation;
    // The older loads are outdated: they stop, and what they may still post
    // carries an old generation.
    for (auto& worker : m_workers)
        worker->stop = true;
    ReapWorkers();
    update();
    // Without a source for the address nothing is fetched, and the loading text stays.
    if (!spaceUrl)
        return;
    const std::string url = spaceUrl(uid);
    // The default folder is made at the first load and kept for later ones.
    if (photoFolder.empty())
        photoFolder = DefaultPhotoFolder();
    auto worker = std::make_unique<Worker>();
    // The Worker stays at this address when m_workers takes over its pointer, and it is freed only
    // after its thread is joined.
    Worker* raw = worker.get();
    // The thread gets copies of the limits and the folder, so it never reads members that the GUI
    // thread may change meanwhile.
    const SnsLimits copy = limits;
    const std::string folder = photoFolder;
    raw->thread = std::thread([this, raw, url, folder, copy, generation] {
        SnsPage page;
        page.generation = generation;
        // A load that fails or is stopped posts nothing, so the loading text stays.
        if (LoadSpace(url, folder, copy, raw->stop, page) && !raw->stop.load()) {
            // The page is alive here: it joins this thread before it goes.
            QMetaObject::invokeMethod(
                this, [this, page = std::move(page)]() mutable { Deliver(std::move(page)); }, Qt::QueuedConnection);
        }
        // Set last, on success and failure alike: from here on the thread uses neither the page
        // nor its Worker.
        raw->done = true;
    });
    m_workers.push_back(std::move(worker));
}

// Runs on the GUI thread. The worker that posted the page may not have set done yet; it is then
// collected at a later call.
bool CMiniSns::Deliver(SnsPage page)
{
    ReapWorkers();
    // If load 3 posted its page just before StartLoad raised the number to 4, that page is dropped
    // here, and the new user never sees the old user's photos.
    if (page.generation != m_generation)
        return false;
    m_layout = std::move(page.layout);
    m_photos = std::move(page.photos);
    m_photoLinks = std::move(page.photoLinks);
    if (m_layout.hasBlog) {
        QString text = QString::fromStdWString(m_layout.title + m_layout.preview);
        m_text->setPlainText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // Only web addresses are ever opened.
        m_text->SetAddress(IsBrowsableAddress(m_layout.blogUrl) ? m_layout.blogUrl : std::wstring());
        // The text box was given no size by Clear and gets its place only when there is a blog
        // entry.
        const SnsRect& r = m_layout.textRect;
        m_text->setGeometry(r.x, r.y, r.w, r.h);
        m_text->show();
    }
    m_loaded = true;
    update();
    return true;
}

void CMiniSns::paintEvent(QPaintEvent*)
{
    // WA_OpaquePaintEvent promises that each pixel is painted, so the white buffer covers the
    // whole page; drawing it in one piece also avoids flicker.
    QImage buffer(size(), QImage::Format_RGB32);
    buffer.fill(Qt::white);
    {
        QPainter dc(&buffer);
        if (!m_loaded) {
            dc.setFont(font());
            dc.setPen(QColor(68, 68, 68));
            dc.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::fromWCharArray(kSnsLoadingText));
        } else {
            for (int i = 0; i < m_layout.photoCount && i < static_cast<int>(m_photos.size()); ++i) {
                if (m_photos[static_cast<size_t>(i)].isNull())
                    continue;
                const SnsRect& r = m_layout.photoRects[static_cast<size_t>(i)];
                dc.setPen(QColor(169, 181, 201));
                // drawRect reaches one pixel further than its width, so the frame lies just
                // outside the photo: for one 50 wide at x = 10 it runs from 9 to 60.
                dc.drawRect(r.x - 1, r.y - 1, r.w + 1, r.h + 1);
                dc.drawImage(QRect(r.x, r.y, r.w, r.h), m_photos[static_cast<size_t>(i)]);
            }
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CMiniSns::mouseMoveEvent(QMouseEvent* event)
{
    bool overPhoto = false;
    if (m_loaded) {
        const QPoint p = event->position().toPoint();
        // A slot whose photo is missing counts as well, since its link can still be opened.
        for (int i = 0; i < m_layout.photoCount; ++i)
            overPhoto = overPhoto || m_layout.photoRects[static_cast<size_t>(i)].Contains(p.x(), p.y());
    }
    setCursor(overPhoto ? Qt::PointingHandCursor : Qt::ArrowCursor);
    CVisChildDialog::mouseMoveEvent(event);
}

void CMiniSns::mousePressEvent(QMouseEvent* event)
{
    if (m_loaded && event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        for (int i = 0; i < m_layout.photoCount; ++i) {
            if (!m_layout.photoRects[static_cast<size_t>(i)].Contains(p.x(), p.y()))
                continue;
            const auto slot = static_cast<size_t>(i);
            // A slot without a link gives an empty address, which goes through the same test as
            // the others.
            const std::wstring link = slot < m_photoLinks.size() ? m_photoLinks[slot] : std::wstring();
            // Only web addresses go to the browser; anything else opens nothing.
            if (IsBrowsableAddress(link) && openUrl)
                openUrl(platform::W2UTF8(link));
            break;
        }
    }
    CVisChildDialog::mousePressEvent(event);
}

void CMiniSns::leaveEvent(QEvent* event)
{
    CVisChildDialog::leaveEvent(event);
    // This also comes when the pointer moves from the page to the card's header; the card itself
    // decides whether it really closes.
    if (m_onCancel)
        m_onCancel();
}

void CMiniSns::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_onCancel) {
        m_onCancel();
        return;
    }
    CVisChildDialog::keyPressEvent(event);
}
