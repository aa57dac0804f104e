#include "richedit/picture_save.h"

#include "platform/bounded_picture.h"
#include "platform/picture_decode_queue.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QSaveFile>

#include <memory>

namespace richedit {
namespace {

// The encoder's name for a format ("jpeg" where Windows finds its encoder by
// the MIME type "image/jpeg"); null for none.
const char* WriterFormat(platform::PictureKind format)
{
    switch (format) {
    case platform::PictureKind::Jpeg:
        return "jpeg";
    case platform::PictureKind::Png:
        return "png";
    case platform::PictureKind::Gif:
        return "gif";
    case platform::PictureKind::Bmp:
        return "bmp";
    case platform::PictureKind::None:
        break;
    }
    return nullptr;
}

PictureSaveResult CopyPictureFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return PictureSaveResult::NotRead;
    // Streamed through a temporary beside the target that replaces it only
    // once all is written: a picture of any size costs one buffer.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return PictureSaveResult::NotWritten;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = in.read(buffer, sizeof buffer);
        if (read < 0) {
            out.cancelWriting();
            return PictureSaveResult::NotRead;
        }
        if (read == 0)
            break;
        if (out.write(buffer, read) != read) {
            out.cancelWriting();
            return PictureSaveResult::NotWritten;
        }
    }
    return out.commit() ? PictureSaveResult::Saved : PictureSaveResult::NotWritten;
}

PictureSaveResult ConvertPicture(const QString& source, const QString& target, platform::PictureKind as)
{
    const char* format = WriterFormat(as);
    if (!format || !QImageWriter::supportedImageFormats().contains(format))
        return PictureSaveResult::NoEncoder;
    // At the picture's own size, the file as it came rather than the
    // reduced picture a view shows; a header stating more pixels than any
    // picture may decode to is refused before anything is allocated.
    const QImage image = platform::ReadBoundedPicture(source, platform::PictureLimits{});
    if (image.isNull())
        return PictureSaveResult::NotRead;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return PictureSaveResult::NotWritten;
    QImageWriter writer(&out, format);
    if (!writer.write(image)) {
        out.cancelWriting();
        return PictureSaveResult::NotWritten;
    }
    return out.commit() ? PictureSaveResult::Saved : PictureSaveResult::NotWritten;
}

} // namespace

platform::PictureKind PictureFormatOfName(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (dot < 0 || dot < slash)
        return platform::PictureKind::None;
    const QString extension = path.mid(dot + 1).toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") || extension == QLatin1String("jpe")
        || extension == QLatin1String("jfif"))
        return platform::PictureKind::Jpeg;
    if (extension == QLatin1String("png"))
        return platform::PictureKind::Png;
    if (extension == QLatin1String("gif"))
        return platform::PictureKind::Gif;
    if (extension == QLatin1String("bmp") || extension == QLatin1String("dib") || extension == QLatin1String("rle"))
        return platform::PictureKind::Bmp;
    return platform::PictureKind::None;
}

// Qt's file dialog takes one "name (patterns)" filter an entry, where Windows
// takes "(图像文件)*.gif|(图像文件)*.gif||" and
// "(图像文件)*.jpg|(图像文件)*.jpg|(图像文件)*.bmp|(图像文件)*.bmp||".
PictureSaveOffer PictureSaveOfferFor(platform::PictureKind format)
{
    const QString jpg = QStringLiteral("图像文件(*.jpg)");
    const QString bmp = QStringLiteral("图像文件(*.bmp)");
    switch (format) {
    case platform::PictureKind::Png:
        return {QStringLiteral("png"), {QStringLiteral("图像文件(*.png)")}};
    case platform::PictureKind::Gif:
        return {QStringLiteral("gif"), {QStringLiteral("图像文件(*.gif)"), jpg, bmp}};
    case platform::PictureKind::Jpeg:
    case platform::PictureKind::Bmp:
    case platform::PictureKind::None:
        break;
    }
    return {QStringLiteral("jpg"), {jpg, bmp}};
}

QString PictureSaveFailureText(PictureSaveResult result, const QString& target)
{
    switch (result) {
    case PictureSaveResult::Saved:
        return {};
    case PictureSaveResult::NotRead:
        return QStringLiteral("图片保存失败：无法读取这张图片。");
    case PictureSaveResult::NoEncoder:
        return QStringLiteral("图片保存失败：不能保存为“%1”的格式，请选用列出的格式。")
            .arg(target.section(QLatin1Char('/'), -1));
    case PictureSaveResult::NotWritten:
        return QStringLiteral("图片保存失败：无法写入“%1”。").arg(target);
    case PictureSaveResult::Busy:
        return QStringLiteral("图片保存失败：正在处理的图片太多，请稍后再试。");
    }
    return {};
}

std::optional<platform::PictureKind> PictureConversionFor(platform::PictureKind format, const QString& target)
{
    const platform::PictureKind named = PictureFormatOfName(target);
    if (named != platform::PictureKind::None && named == format)
        return std::nullopt;
    return named;
}

void SavePictureLater(const QString& source, const QString& target, std::optional<platform::PictureKind> convertTo,
                      QObject* context, std::function<void(PictureSaveResult)> done)
{
    // The queue's receiver is the application, not the view: a view that is
    // emptied or goes cancels its own pictures, never a save the user asked
    // for.
    auto result = std::make_shared<PictureSaveResult>(PictureSaveResult::NotRead);
    const QPointer<QObject> report(context);
    const bool reportAlways = context == nullptr;
    const bool queued = platform::RunPictureJobLater(
        QCoreApplication::instance(), 0,
        [source, target, convertTo, result] {
            *result = convertTo ? ConvertPicture(source, target, *convertTo) : CopyPictureFile(source, target);
        },
        [result, report, reportAlways, done] {
            if ((reportAlways || report) && done)
                done(*result);
        });
    if (!queued && done)
        done(PictureSaveResult::Busy);
}

} // namespace richedit
