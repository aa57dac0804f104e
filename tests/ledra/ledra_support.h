// A history manager set-up for the tests: a data folder with a filled
// store and org.xml, and a program folder with the tree's folder file.
#pragma once

#include "history/history_browser.h"
#include "test_support.h"

#include "platform/history_store.h"
#include "platform/text.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>

namespace ledratest {

using namespace historytest;

constexpr int64_t kDay = 86400;

inline his_feild_st Record(const wchar_t* type, int64_t time, const std::wstring& from, const std::wstring& to,
                           const std::wstring& content)
{
    return MakeHistoryRecord(type, time, from, to, content);
}

inline std::string SourceFile(const std::string& relative)
{
    const char* source = std::getenv("OVIK_SOURCE_DIR");
    return ReadBytes(fs::path(source ? source : ".") / relative);
}

class LedraFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = MakeScratch();
        m_data = m_root / "data";
        m_app = m_root / "app";
        fs::create_directories(m_data);
        fs::create_directories(m_app / "skin" / "history_skin");
        m_now = std::time(nullptr);
        // The shipped folder file, plus a child under an age folder that the
        // tree must not show.
        std::string root = SourceFile("history/ui/root.xml");
        const std::string age = "<type key=\"mul_week\" name=\"最近一周\"/>";
        root.replace(root.find(age), age.size(),
                     "<type key=\"mul_week\" name=\"最近一周\"><type key=\"x\" name=\"x\"/></type>");
        WriteRoot(platform::UTF82W(root));
        WriteBytes(m_data / "org.xml", platform::ToUtf16LE(platform::UTF82W(SourceFile("tests/history/fixtures/org.xml"))));
    }
    void TearDown() override { fs::remove_all(m_root); }

    void WriteRoot(const std::wstring& text)
    {
        WriteBytes(m_app / "skin" / "history_skin" / "root.xml", platform::ToUtf16LE(text));
    }

    std::wstring DataFolder() const { return platform::UTF82W(m_data.string()) + L"/"; }
    std::wstring AppFolder() const { return platform::UTF82W(m_app.string()) + L"/"; }

    void Write(const std::vector<his_feild_st>& records)
    {
        history store;
        ASSERT_TRUE(store.open(DataFolder() + L"history.db"));
        ASSERT_TRUE(store.write_batch(records.data(), records.size()));
        store.close();
    }

    // `count` messages between "me" and `peer`, alternating, oldest first.
    std::vector<his_feild_st> Chat(const std::wstring& peer, int count, int64_t start)
    {
        std::vector<his_feild_st> records;
        for (int i = 0; i < count; ++i) {
            const bool mine = i % 2 == 0;
            records.push_back(Record(L"single", start + i, mine ? L"me" : peer, mine ? peer : L"me",
                                     TextBody(L"msg " + std::to_wstring(i))));
        }
        return records;
    }

    fs::path m_root;
    fs::path m_data;
    fs::path m_app;
    int64_t m_now = 0;
};

// Runs `step` every few milliseconds, also inside the modal loops of
// dialogs, menus and message boxes, while it lives.
class Poller {
public:
    explicit Poller(std::function<void()> step)
    {
        QObject::connect(&m_timer, &QTimer::timeout, std::move(step));
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

// The visible top-level widget of the type (and object name, when given).
template <typename T>
T* VisibleTopLevel(const QString& name = {})
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget);
            found && found->isVisible() && (name.isEmpty() || found->objectName() == name))
            return found;
    return nullptr;
}

} // namespace ledratest
