// The application object and the screenshot folder of widget tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QThreadPool>

#include <cstdlib>
#include <string>

namespace testsupport {

// The test program's one QApplication, made on first use. It is never
// destroyed: Qt's globals go first at exit. The threads of Qt's pool (image
// scaling and the like) are kept instead of ending after their idle time:
// one that ended at exit while the leak checker was stopping every thread
// crashed the checker.
inline QApplication& TestApplication(const char* programName)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
        return made;
    }();
    return *app;
}

// A QApplication for the whole test program, made before the first test and
// deleted after the last: add one with ::testing::AddGlobalTestEnvironment.
class QtEnvironment : public ::testing::Environment {
public:
    explicit QtEnvironment(std::string programName) : m_name(std::move(programName)) {}
    void SetUp() override
    {
        if (!QApplication::instance())
            m_app = new QApplication(m_argc, m_argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    std::string m_name;
    int m_argc = 1;
    char* m_argv[2] = {m_name.data(), nullptr};
    QApplication* m_app = nullptr;
};

// "<build>/test-artefacts", where widget tests keep their screenshots. A test
// program run by hand, without CTest's OVIK_BIN_DIR, finds the build by its
// own place in <build>/bin, never by the folder it was started from, so no
// screenshot lands in the source tree.
inline QString ArtefactDir()
{
    const char* bin = std::getenv("OVIK_BIN_DIR");
    const QString binDir = bin ? QString::fromUtf8(bin) : QCoreApplication::applicationDirPath();
    const QString folder = binDir + "/../test-artefacts";
    QDir().mkpath(folder);
    return QDir(folder).absolutePath();
}

// A folder of its own below ArtefactDir(), for one group of tests.
inline QString ArtefactDir(const QString& group)
{
    const QString folder = ArtefactDir() + "/" + group;
    QDir().mkpath(folder);
    return folder;
}

} // namespace testsupport
