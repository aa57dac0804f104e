// One received chat body of 50,000 faces (about 1.35 MB) shown in a
// conversation view, painted once. Beside it, the baseline: faces appended
// one by one through the view's picture insertion, which moves the caret and
// scrolls after each one (how a body was shown before it became one edit
// with a cap on its pictures). A body of plain text of the same length is
// shown for scale.
//
// The baseline is scaled down: one by one, each face costs more the more
// faces are already there (2,000 faces took 10 s of CPU, 4,000 took 34 s,
// and 50,000 ran for more than 29 minutes), so it inserts kOneByOneFaces
// faces and its time is multiplied by kFaces / kOneByOneFaces. That
// underestimates what 50,000 faces one by one cost, so the speed-up printed
// is a lower bound.
#include "ratio_reporter.h"

#include "imagectl/image_animation.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"

#include <QApplication>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kFaces = 50000;
constexpr int kOneByOneFaces = 500;

std::wstring g_faceFolder;

std::wstring FaceBody()
{
    std::wstring body = L"<OvikRichEditFormat><Object type=\"0\">看这些</Object>";
    for (int i = 0; i < kFaces; ++i)
        body += L"<Object type=\"1\" sysfaceindex=\"9007\"/>";
    return body + L"</OvikRichEditFormat>";
}

void ShowAndPaint(CVisRichEditCtrl& view)
{
    view.viewport()->repaint();
    QCoreApplication::processEvents();
}

std::unique_ptr<CVisRichEditCtrl> NewView()
{
    auto view = std::make_unique<CVisRichEditCtrl>();
    view->resize(520, 300);
    view->SetReadOnlyMode();
    view->SetTextLimit(std::numeric_limits<int>::max());
    view->SetFaceFolder(g_faceFolder);
    view->show();
    return view;
}

// One message body shown in a fresh view, timed to its first paint.
void ShowBody(benchmark::State& state, const std::wstring& body)
{
    for (auto _ : state) {
        auto view = NewView();
        view->InsertMessageXml(body, QTextCharFormat(), L"", L"", {});
        ShowAndPaint(*view);
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

void BM_FaceBodyShown(benchmark::State& state)
{
    ShowBody(state, FaceBody());
}

void BM_FacesOneByOne(benchmark::State& state)
{
    const std::wstring path = g_faceFolder + L"7.gif";
    const richedit::PictureInfo record(path, 0, richedit::kSystemFace, L"");
    for (auto _ : state) {
        auto view = NewView();
        view->AppendText(L"看这些");
        for (int i = 0; i < kOneByOneFaces; ++i)
            view->InsertAnimatedImage(record, path);
        ShowAndPaint(*view);
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

void BM_PlainBodyOfTheSameLength(benchmark::State& state)
{
    ShowBody(state, std::wstring(FaceBody().size(), L'字'));
}

BENCHMARK(BM_FaceBodyShown)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", benchsupport::fastest);
BENCHMARK(BM_PlainBodyOfTheSameLength)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", benchsupport::fastest);
BENCHMARK(BM_FacesOneByOne)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", benchsupport::fastest);

// Registers the animated picture class of the program folder in a class
// table of a private home folder.
bool RegisterPictel(const QString& binary)
{
    void* library = ::dlopen((binary + "libPictel.so").toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using RegisterFn = pictel::HRESULT (*)();
    auto registerServer = reinterpret_cast<RegisterFn>(::dlsym(library, "DllRegisterServer"));
    return registerServer && registerServer() == pictel::S_OK;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString binary = QCoreApplication::applicationDirPath() + "/../bin/";
    if (!RegisterPictel(binary)) {
        std::fprintf(stderr, "libPictel.so not found beside the benchmarks\n");
        return 1;
    }
    g_faceFolder = (binary + "face/").toStdWString();
    benchsupport::RatioReporter reporter(true);
    if (!benchsupport::RunBenchmarks(argc, argv, reporter))
        return 1;
    const auto body = reporter.m_seconds.find("BM_FaceBodyShown");
    const auto oneByOne = reporter.m_seconds.find("BM_FacesOneByOne");
    if (body != reporter.m_seconds.end() && oneByOne != reporter.m_seconds.end() && body->second > 0) {
        constexpr double kGoal = 10.0;
        const double scale = static_cast<double>(kFaces) / kOneByOneFaces;
        const double ratio = oneByOne->second * scale / body->second;
        std::printf("50,000-face body shown as one capped edit, speed-up over one by one (baseline scaled down: %d "
                    "faces one by one, time x %.0f; a lower bound): %.2f (goal >= %.2f%s)\n",
                    kOneByOneFaces, scale, ratio, kGoal, benchsupport::Missed(!(ratio >= kGoal)) ? ", missed" : "");
    } else {
        benchsupport::NoFigure("the 50,000-face body or the faces one by one were not timed");
    }
    return benchsupport::ExitCode();
}
