// The skin's two files as the engine reads them: the first byte picks which
// one the input is. 0: the form file (XML), opened with a small image
// package made here; anything else: the image package (a zip of PNG files),
// opened with a form file that names its images. Every form of the file is
// opened on a host window, its elements found by name, rows added to its
// lists and its images drawn; then the host goes, and the forms with it.
#include "../fuzz_check.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "skin/skin_engine.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWidget>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// fontconfig keeps its caches until the process ends; that is not a leak of
// ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

fs::path g_root;

void RemoveRoot()
{
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

std::string Png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The fixed halves: a package of a few images, and a form file using them.
const char kForms[] = R"(<skin>
<form name="main" width="200" height="120" image="bg">
  <layout name="top" rect="0,0,0,-20" image="bg"><picture name="pic" rect="2,2,34,34" image="icon.png"/></layout>
  <button name="btn" rect="-60,-20,0,0" image="icon" hover="hover" pressed="missing" icon="icon"/>
  <tab name="tab" rect="0,40,0,60"><item id="1" text="a" image="icon"/><item id="2" pressed="bg"/></tab>
  <list name="list" rect="0,60,0,-20"><row height="20"><picture cell="0" rect="0,0,16,16" image="icon"/></row></list>
  <menu name="menu"><item id="3" text="m" image="hover"/></menu>
</form>
</skin>)";

struct Fixture {
    fs::path forms, package, input;
};

const Fixture& Setup()
{
    static const Fixture fixture = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "skin_files_fuzz";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        std::string pattern = (fs::temp_directory_path() / "ovik-skin-fuzz-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        g_root = pattern;
        std::atexit(RemoveRoot);
        Fixture made{g_root / "forms.dui", g_root / "images.skn", g_root / "input"};
        std::ofstream(made.forms, std::ios::binary) << kForms;
        Require(platform::WriteZip(made.package.string(),
                                 {{"bg.png", Png(8, 8)}, {"icon.png", Png(16, 16)}, {"hover", Png(3, 5)}}));
        return made;
    }();
    return fixture;
}

// Every form of the file, opened and used the way front ends use them.
void UseForms(ISkinEngine& engine, const std::string& formText)
{
    pugi::xml_document document;
    if (!document.load_buffer(formText.data(), formText.size()))
        return;
    int opened = 0;
    for (pugi::xml_node form : document.child("skin").children("form")) {
        if (++opened > 4)
            break;
        auto host = std::make_unique<QWidget>();
        ISkinForm* skinForm = engine.OpenForm(platform::UTF82W(form.attribute("name").value()), host.get());
        if (!skinForm)
            continue;
        int named = 0;
        for (pugi::xpath_node found : form.select_nodes(".//*[@name]")) {
            if (++named > 64)
                break;
            ISkinElement* element = skinForm->FindChild(platform::UTF82W(found.node().attribute("name").value()));
            if (!element)
                continue;
            element->SetText(L"text");
            element->Relayout();
            for (int row = 0; row < 3; ++row)
                element->SetItemText(row, L"row", true);
            element->SetCellText(0, 1, L"cell", false);
            if (ISkinElement* row = element->GetItem(0))
                (void)row->GetForm();
            element->RemoveAt(0);
        }
        host->resize(320, 240);
        host.reset();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Fixture& fixture = Setup();
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        std::ofstream out(fixture.input, std::ios::binary | std::ios::trunc);
        out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    const bool formsFromInput = data[0] == 0;
    const fs::path forms = formsFromInput ? fixture.input : fixture.forms;
    const fs::path package = formsFromInput ? fixture.package : fixture.input;
    std::unique_ptr<ISkinEngine> engine(OpenSkinW(forms.wstring(), package.wstring(), 0, 0, 1));
    if (!engine)
        return 0;
    UseForms(*engine, formsFromInput ? rest : std::string(kForms));
    for (const wchar_t* name : {L"bg", L"icon.png", L"hover", L"missing"}) {
        auto* image = static_cast<ISkinImage*>(engine->FindObject(SKIN_KIND_IMAGE, name, nullptr));
        if (!image)
            continue;
        (void)image->GetHBitmap();
        const QPixmap drawn = image->Draw(QRect(0, 0, 40, 30));
        Require(drawn.isNull() || drawn.size() == QSize(40, 30));
        engine->ApplyImage(image);
    }
    return 0;
}
