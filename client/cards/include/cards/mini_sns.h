// The personal-space page of the hover card: for the contact shown it
// fetches the space summary over HTTP on a worker thread, then shows the
// latest blog entry (a click opens it) and up to eight photo thumbnails (a
// click opens the photo's page).
//
// Each load has a generation number. Its worker fetches, parses and
// downloads on its own, then posts the finished page to the UI thread, which
// takes it only while it is still the newest load; a restarted load stops
// the older worker, and the page stops and joins every worker when it goes.
#pragma once

#include "cards/sns_layout.h"
#include "controls/panels.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CExtRichEdit;

// Caps and time-outs of the space server's replies: a server that stalls,
// or sends without end, must neither hold a worker for ever nor fill memory.
struct SnsLimits {
    static constexpr long kConnectTimeoutMs = 5000;
    static constexpr long kReplyTimeoutMs = 15000;     // the whole summary request
    static constexpr long kPhotoTimeoutMs = 15000;     // each photo
    static constexpr size_t kReplyMaxBytes = 256 * 1024;
    static constexpr size_t kPhotoMaxBytes = 4 * 1024 * 1024;
    long connectTimeoutMs = kConnectTimeoutMs;
    long replyTimeoutMs = kReplyTimeoutMs;
    long photoTimeoutMs = kPhotoTimeoutMs;
    size_t replyMaxBytes = kReplyMaxBytes;
    size_t photoMaxBytes = kPhotoMaxBytes;
};

// One finished load as the worker hands it to the UI thread.
struct SnsPage {
    uint64_t generation = 0;
    SnsPageLayout layout;
    std::vector<QImage> photos;            // photoCount thumbnails; null where a photo failed
    std::vector<std::wstring> photoLinks;  // the page each thumbnail opens
};

// Fetches one contact's space and its photos. Any thread (the page's workers). Photos are
// stored under generated names in `photoFolder` (a private folder); the
// server's names are never used. False when the load was stopped or failed.
bool LoadSpace(const std::string& url, const std::string& photoFolder, const SnsLimits& limits,
               const std::atomic<bool>& stop, SnsPage& page);

// Any thread: fetches an http or https address into memory, at most `maxBytes`; false on
// any error, an error status, a larger body, a time-out or `stop`.
bool FetchUrl(const std::string& url, size_t maxBytes, long connectTimeoutMs, long totalTimeoutMs,
              const std::atomic<bool>& stop, std::string& body);

// UI thread (its workers touch nothing of it but the posted result).
class CMiniSns : public CVisChildDialog {
public:
    // `onCancel` is the card's "hide unless the pointer is inside".
    CMiniSns(std::function<void()> onCancel, QWidget* parent);
    ~CMiniSns() override;

    // Clears the page and starts loading the contact's space.
    void StartLoad(const std::wstring& uid);

    // The space address of a contact (built from the own account and the
    // contact's uid); the owner sets it. Without it nothing is fetched.
    std::function<std::string(const std::wstring& uid)> spaceUrl;
    // Opens an address in the browser (default platform::OpenUrl); tests record.
    std::function<bool(const std::string&)> openUrl;
    SnsLimits limits;
    // Where photos are stored (default: "sns/" in the user's private
    // temporary folder).
    std::string photoFolder;

    // UI thread: takes a finished load when it is still the newest one.
    bool Deliver(SnsPage page);

    bool Loaded() const { return m_loaded; }
    const std::wstring& Uid() const { return m_uid; }
    uint64_t Generation() const { return m_generation; }
    const SnsPageLayout& Layout() const { return m_layout; }
    const std::vector<QImage>& Photos() const { return m_photos; }
    const std::vector<std::wstring>& PhotoLinks() const { return m_photoLinks; }
    CExtRichEdit* TextBox() const { return m_text; }
    // Workers not yet joined (the current one and stopped ones still ending).
    size_t Workers() const { return m_workers.size(); }
    // Joins the workers that have ended; the number still running.
    size_t ReapWorkers();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Worker {
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void Clear();
    void StopWorkers();

    std::function<void()> m_onCancel;
    CExtRichEdit* m_text = nullptr;
    std::wstring m_uid;
    uint64_t m_generation = 0;
    bool m_loaded = false;
    SnsPageLayout m_layout;
    std::vector<QImage> m_photos;
    std::vector<std::wstring> m_photoLinks;
    // Joined before the page's object goes, so a worker never posts to a
    // page that is gone; Qt drops what was posted and not yet delivered.
    std::vector<std::unique_ptr<Worker>> m_workers;
};
