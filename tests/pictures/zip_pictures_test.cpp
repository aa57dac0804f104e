// Zip pictures (a picture packed in an archive, as a peer sends a picture
// file) and custom faces through the client as the program assembles it,
// signed in as alice.
// The chat window lays the message out at once with each zip picture in a
// waiting box and never unpacks, hashes or writes one on its own thread: a
// worker unpacks it, checks it is one picture within what a shown picture
// may be (no padding past its end), stores it and decodes it. What is
// refused, and what passes the disk bound of a message, a peer or the
// picture folder, shows as the placeholder text and is written nowhere.
#include "signed_in_fixture.h"

#include "blank_png.h"
#include "testsupport/blank_bmp.h"
#include "testsupport/settings_file.h"

#include "chat/chat_file_pane.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "richedit/packed_picture.h"
#include "richedit/picture_objects.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

using namespace mwtest;
using imtest::SampleId;
using testsupport::BlankBmp;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's bytes as its size and hash: sets of them print short.
std::string Fingerprint(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

class ZipPicturesTest : public SignedInTest {
protected:
    // The picture zipped as a peer packs it, in Base64.
    std::string Packed(const std::string& picture)
    {
        const fs::path archive = m_folder / "packed.zip";
        EXPECT_TRUE(platform::WriteZip(archive.string(), {{"picture.png", picture}}));
        const std::string bytes = ReadAll(archive);
        fs::remove(archive);
        return QByteArray::fromStdString(bytes).toBase64().toStdString();
    }
    // One chat message of zip pictures, each given as its Base64 data.
    static std::string ZipMessage(const std::string& to, const std::vector<std::string>& data)
    {
        std::string body = "&lt;OvikRichEditFormat&gt;&lt;Object type=\"0\"&gt;pictures&lt;/Object&gt;";
        for (const std::string& one : data)
            body += "&lt;Object type=\"3\" Data=\"" + one + "\" PicName=\"p.png\"/&gt;";
        body += "&lt;/OvikRichEditFormat&gt;";
        return "<message to=\"" + to + "\" type=\"chat\"><body>" + body + "</body></message>";
    }
    // One chat message of custom faces, each the picture itself in Base64.
    static std::string FaceMessage(const std::string& to, const std::vector<std::string>& pictures)
    {
        std::string body = "&lt;OvikRichEditFormat&gt;&lt;Object type=\"0\"&gt;faces&lt;/Object&gt;";
        for (const std::string& one : pictures)
            body += "&lt;Object type=\"2\" Data=\"" + QByteArray::fromStdString(one).toBase64().toStdString() + "\"/&gt;";
        body += "&lt;/OvikRichEditFormat&gt;";
        return "<message to=\"" + to + "\" type=\"chat\"><body>" + body + "</body></message>";
    }
    // The zip pictures of the view, in the order they were placed.
    static std::vector<const CPictureObjects::Object*> PackedObjects(CVisRichEditCtrl& view)
    {
        std::vector<const CPictureObjects::Object*> found;
        CPictureObjects& pictures = view.Pictures();
        for (int i = 0; found.size() < pictures.Count() && i < 10000; ++i)
            if (const CPictureObjects::Object* object = pictures.ObjectByInsertion(i))
                found.push_back(object);
        return found;
    }
    static bool NoneWaiting(CVisRichEditCtrl& view)
    {
        for (const CPictureObjects::Object* object : PackedObjects(view))
            if (CPictureObjects::IsWaiting(*object))
                return false;
        return true;
    }
    // The picture folder's files, by their bytes.
    static std::set<std::string> FolderContents()
    {
        std::set<std::string> contents;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(platform::W2UTF8(platform::GetPictureDir()), ec))
            contents.insert(Fingerprint(ReadAll(entry.path())));
        return contents;
    }
    // Sends one message from `sender`'s client and waits until every one of
    // its pictures has been placed and has arrived or been refused. At the
    // moment the message's edit ended, every zip picture of it was waiting
    // and none had been unpacked on this thread.
    void Receive(imtest::FrameClient& sender, CVisRichEditCtrl& view, const std::string& message, size_t pictures)
    {
        const size_t before = view.Pictures().Count();
        const int64_t unpacked = richedit::ArchivesUnpackedOnThisThread();
        const int64_t stored = richedit::PicturesStoredOnThisThread();
        const int64_t decoded = richedit::Base64DecodedOnThisThread();
        size_t waitingAtLayout = 0;
        bool laidOut = false;
        QElapsedTimer sent;
        const QMetaObject::Connection watch =
            QObject::connect(view.document(), &QTextDocument::contentsChanged, &view, [&] {
                if (laidOut || view.Pictures().Count() < before + pictures)
                    return;
                laidOut = true;
                m_laidOutMs = sent.elapsed();
                const std::vector<const CPictureObjects::Object*> all = PackedObjects(view);
                for (size_t i = before; i < all.size(); ++i)
                    waitingAtLayout += CPictureObjects::IsWaiting(*all[i]) ? 1 : 0;
            });
        sent.start();
        ASSERT_TRUE(sender.send(message));
        ASSERT_TRUE(PumpUntil([&] { return laidOut && NoneWaiting(view); }));
        QObject::disconnect(watch);
        EXPECT_EQ(waitingAtLayout, pictures) << "zip pictures not waiting when the message was laid out";
        EXPECT_EQ(richedit::ArchivesUnpackedOnThisThread(), unpacked) << "archives unpacked on the window's thread";
        EXPECT_EQ(richedit::PicturesStoredOnThisThread(), stored) << "pictures stored on the window's thread";
        EXPECT_LE(richedit::Base64DecodedOnThisThread() - decoded,
                  static_cast<int64_t>(pictures * CPictureObjects::kFaceHeadChars))
            << "more than the faces' heads decoded on the window's thread";
    }
    static QString Placeholder() { return QString::fromWCharArray(richedit::kPictureText); }

    // When the last message received was laid out, from its sending.
    qint64 m_laidOutMs = -1;
};

TEST_F(ZipPicturesTest, ZipPicturesAreUnpackedOffTheWindowsThreadAndOnlyWholePicturesAreStored)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();

    const std::string small = picturetest::BlankPng(64, 64, 7);
    std::string padded = picturetest::BlankPng(64, 64, 8);
    padded += std::string(size_t(2) << 20, '\0');
    // 2 MiB of text in a 16 x 16 picture: more than its pixels justify.
    std::string text;
    picturetest::PutChunk(text, "tEXt", std::string(size_t(2) << 20, 'x'));
    const std::string bloated = picturetest::BlankPng(16, 16, 9).substr(0, 33) + text + picturetest::BlankPng(16, 16, 9).substr(33);
    struct Case {
        const char* what;
        std::string bytes;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"a small picture", small, true},
        {"a GIF animation", picturetest::BlankGif(40, 30, 3), true},
        {"a BMP", BlankBmp(50, 20, 3), true},
        {"a picture padded past its end", padded, false},
        {"a picture larger than its pixels justify", bloated, false},
        {"a picture cut short", picturetest::BlankPng(64, 64, 10).substr(0, 60), false},
        {"no picture", std::string(4096, 'z'), false},
        {"a picture with a side past the limits", picturetest::BlankPng(20000, 2, 11), false},
    };
    std::vector<std::string> data;
    for (const Case& c : cases)
        data.push_back(Packed(c.bytes));
    data.push_back("UEsDBBQAAAAIAAAAIQ=="); // a damaged archive
    Receive(*bob.client, view, ZipMessage("alice", data), data.size());

    const std::vector<const CPictureObjects::Object*> objects = PackedObjects(view);
    ASSERT_EQ(objects.size(), data.size());
    std::set<std::string> stored;
    for (size_t i = 0; i < objects.size(); ++i) {
        const CPictureObjects::Object& object = *objects[i];
        const bool shown = i < cases.size() && cases[i].shown;
        SCOPED_TRACE(i < cases.size() ? cases[i].what : "a damaged archive");
        if (shown) {
            EXPECT_FALSE(object.still.isNull());
            EXPECT_TRUE(object.placeholder.isEmpty());
            // Named by the file it was stored in, whole.
            EXPECT_EQ(Fingerprint(ReadAll(platform::W2UTF8(object.tag.path))), Fingerprint(cases[i].bytes));
            const richedit::PictureInfo* record = view.Pictures().RecordOf(object);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->path, object.tag.path);
            stored.insert(Fingerprint(cases[i].bytes));
        } else {
            EXPECT_TRUE(object.still.isNull());
            EXPECT_EQ(object.placeholder, Placeholder());
            EXPECT_TRUE(object.tag.path.empty());
        }
    }
    // Nothing else was written to the picture folder.
    EXPECT_EQ(FolderContents(), stored);

    // The same picture again is not written again: it names the same file.
    const fs::file_time_type written =
        fs::last_write_time(platform::W2UTF8(objects.front()->tag.path));
    Receive(*bob.client, view, ZipMessage("alice", {data.front()}), 1);
    const std::vector<const CPictureObjects::Object*> again = PackedObjects(view);
    EXPECT_EQ(again.back()->tag.path, objects.front()->tag.path);
    EXPECT_EQ(fs::last_write_time(platform::W2UTF8(again.back()->tag.path)), written);
    EXPECT_EQ(FolderContents(), stored);
}

// Custom faces (the picture itself in Base64, no archive) take the same
// road: placed at once in the box they are shown in, checked, hashed and
// stored on a worker, never on the window's thread. A face padded past its
// end or larger than its pixels justify shows as the face placeholder and
// is written nowhere; one whose header is no picture the client shows is
// not placed at all.
TEST_F(ZipPicturesTest, CustomFacesAreStoredOffTheWindowsThreadAndOnlyWhole)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();

    std::string padded = picturetest::BlankPng(64, 64, 21);
    padded += std::string(size_t(2) << 20, '\0');
    std::string text;
    picturetest::PutChunk(text, "tEXt", std::string(size_t(2) << 20, 'x'));
    const std::string bloated =
        picturetest::BlankPng(16, 16, 22).substr(0, 33) + text + picturetest::BlankPng(16, 16, 22).substr(33);
    struct Case {
        const char* what;
        std::string bytes;
        bool placed;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"a small face", picturetest::BlankPng(48, 48, 20), true, true},
        {"an animated face", picturetest::BlankGif(24, 24, 4), true, true},
        {"a face padded past its end", padded, true, false},
        {"a face larger than its pixels justify", bloated, true, false},
        {"a face with a side past the limits", picturetest::BlankPng(20000, 2, 23), false, false},
    };
    std::vector<std::string> faces;
    size_t placed = 0;
    for (const Case& c : cases) {
        faces.push_back(c.bytes);
        placed += c.placed ? 1 : 0;
    }
    Receive(*bob.client, view, FaceMessage("alice", faces), placed);

    const std::vector<const CPictureObjects::Object*> objects = PackedObjects(view);
    ASSERT_EQ(objects.size(), placed);
    std::set<std::string> stored;
    size_t at = 0;
    for (const Case& c : cases) {
        if (!c.placed)
            continue;
        SCOPED_TRACE(c.what);
        const CPictureObjects::Object& object = *objects[at++];
        if (c.shown) {
            EXPECT_FALSE(object.still.isNull());
            // Stored whole, for "save as", and named so in its record.
            EXPECT_EQ(Fingerprint(ReadAll(platform::W2UTF8(object.tag.path))), Fingerprint(c.bytes));
            const richedit::PictureInfo* record = view.Pictures().RecordOf(object);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->path, object.tag.path);
            EXPECT_EQ(record->kind, richedit::kCustomFace);
            stored.insert(Fingerprint(c.bytes));
        } else {
            EXPECT_TRUE(object.still.isNull());
            EXPECT_EQ(object.placeholder, QString::fromWCharArray(richedit::kCustomFaceText));
            EXPECT_TRUE(object.tag.path.empty());
        }
    }
    EXPECT_EQ(FolderContents(), stored);
}

// A chat of twenty 64 x 64 pictures each padded to 8 MiB (up to 64 MiB, the
// most an archive may unpack to, behaves the same), a few kilobytes each as
// sent: the window
// lays it out at once and goes on answering, every picture shows as the
// placeholder and nothing is written.
TEST_F(ZipPicturesTest, AChatOfPaddedPicturesFreezesNothingAndWritesNothing)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    std::vector<std::string> data;
    for (int i = 0; i < 20; ++i) {
        std::string padded = picturetest::BlankPng(64, 64, static_cast<unsigned char>(i));
        padded.resize(size_t(8) << 20, '\0');
        data.push_back(Packed(padded));
    }
    // How long the window goes without answering: the longest gap between
    // ticks of a timer on its thread. Printed, not asserted.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    ticks.start(10);
    Receive(*bob.client, view, ZipMessage("alice", data), data.size());
    ticks.stop();
    for (const CPictureObjects::Object* object : PackedObjects(view))
        EXPECT_EQ(object->placeholder, Placeholder());
    int64_t written = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(platform::W2UTF8(platform::GetPictureDir()), ec))
        written += static_cast<int64_t>(entry.file_size());
    EXPECT_EQ(written, 0);
    std::printf("a chat of %zu padded zip pictures (%zu KB as sent): laid out after %lld ms, all shown as the "
                "placeholder after %lld ms, the window answered within %lld ms at most, %lld bytes written\n",
                data.size(), ZipMessage("alice", data).size() >> 10, static_cast<long long>(m_laidOutMs),
                static_cast<long long>(clock.elapsed()),
                static_cast<long long>(longestGap), static_cast<long long>(written));
}

// With [RichEdit] max_unpacked_mib=1, a message may store 1 MiB, a peer 4 MiB
// and the picture folder 16 MiB: the pictures past a bound show as the
// placeholder and are not written, while another peer still has his share.
TEST_F(ZipPicturesTest, WhatAMessageAPeerAndTheFolderStoreIsBounded)
{
    // The fixture's settings with the one key added.
    const std::string settings = (m_folder / "bounds.ini").string();
    std::ofstream(settings) << ReadAll(platform::SettingsFilePath()) << "\n[RichEdit]\nmax_unpacked_mib=1\n";
    const testsupport::SettingsFileInUse bounds(settings);
    SignIn();
    // 399,414 bytes each: two fit a message of 1 MiB, ten a peer's 4 MiB.
    int mark = 1;
    const auto message = [&](int count, std::vector<std::string>& pictures) {
        std::vector<std::string> data;
        for (int i = 0; i < count; ++i) {
            pictures.push_back(BlankBmp(320, 416, static_cast<unsigned char>(mark++)));
            data.push_back(Packed(pictures.back()));
        }
        return data;
    };
    // Which pictures of a view are shown; the others show the placeholder.
    // The workers store a message's pictures in no set order: which of
    // them a bound leaves out is not told, only how many.
    const auto shownOf = [](CVisRichEditCtrl& view) {
        std::vector<bool> shown;
        for (const CPictureObjects::Object* object : PackedObjects(view)) {
            shown.push_back(!object->still.isNull());
            EXPECT_EQ(object->placeholder.isEmpty(), shown.back());
        }
        return shown;
    };
    const auto count = [](const std::vector<bool>& shown, size_t from, size_t to) {
        return std::count(shown.begin() + static_cast<std::ptrdiff_t>(from),
                          shown.begin() + static_cast<std::ptrdiff_t>(to), true);
    };

    // The folder holds 11 MiB already.
    const fs::path folder = platform::W2UTF8(platform::GetPictureDir());
    fs::create_directories(folder);
    const std::string old(size_t(11) << 20, 'o');
    std::ofstream(folder / "old.bmp", std::ios::binary) << old;

    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    std::vector<std::string> bobs;
    // A message of three: the third passes the message's bound.
    Receive(*bob.client, view, ZipMessage("alice", message(3, bobs)), 3);
    EXPECT_EQ(count(shownOf(view), 0, 3), 2);
    // Four more messages of two fill his 4 MiB; the sixth stores nothing.
    for (int i = 0; i < 4; ++i)
        Receive(*bob.client, view, ZipMessage("alice", message(2, bobs)), 2);
    Receive(*bob.client, view, ZipMessage("alice", message(2, bobs)), 2);
    const std::vector<bool> bobShown = shownOf(view);
    ASSERT_EQ(bobShown.size(), bobs.size());
    EXPECT_EQ(count(bobShown, 3, 11), 8);
    EXPECT_EQ(count(bobShown, 11, 13), 0);
    // What is shown is stored, and nothing else.
    std::set<std::string> expected{Fingerprint(old)};
    for (size_t i = 0; i < bobs.size(); ++i)
        if (bobShown[i])
            expected.insert(Fingerprint(bobs[i]));
    EXPECT_EQ(FolderContents(), expected);

    // Another peer has a share of his own, until the folder's 16 MiB are
    // taken: three of his fit, the fourth does not.
    const PeerChat dave = ChatWith("dave");
    ASSERT_NE(dave.chat, nullptr);
    CVisRichEditCtrl& hisView = *dave.chat->HistoryView();
    std::vector<std::string> his;
    Receive(*dave.client, hisView, ZipMessage("alice", message(2, his)), 2);
    Receive(*dave.client, hisView, ZipMessage("alice", message(2, his)), 2);
    const std::vector<bool> hisShown = shownOf(hisView);
    ASSERT_EQ(hisShown.size(), his.size());
    EXPECT_EQ(count(hisShown, 0, 2), 2);
    EXPECT_EQ(count(hisShown, 2, 4), 1);
    for (size_t i = 0; i < his.size(); ++i)
        if (hisShown[i])
            expected.insert(Fingerprint(his[i]));
    EXPECT_EQ(FolderContents(), expected);
}

// A chat of a 3.2 MB custom face and an offline file of 2 MiB: the
// window's thread decodes no more of the face's Base64 than its head (to
// place it in its box) and none of the file's; the face is decoded whole,
// stored and shown, and the file stored, on workers.
TEST_F(ZipPicturesTest, LargeFacesAndFilesAreDecodedOffTheWindowsThread)
{
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    const std::string face = BlankBmp(1200, 900, 31);
    const fs::path archive = m_folder / "file.zip";
    std::string file(size_t(2) << 20, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(platform::WriteZip(archive.string(), {{"data.bin", file}}));
    const std::string packed = QByteArray::fromStdString(ReadAll(archive)).toBase64().toStdString();
    std::string message = FaceMessage("alice", {face});
    message.insert(message.find("&lt;/OvikRichEditFormat&gt;"),
                   "&lt;Object type=\"4\" Data=\"" + packed + "\" FileName=\"data.bin\"/&gt;");
    const int64_t decoded = richedit::Base64DecodedOnThisThread();
    Receive(*bob.client, view, message, 1);
    EXPECT_LE(richedit::Base64DecodedOnThisThread() - decoded, static_cast<int64_t>(CPictureObjects::kFaceHeadChars));
    // The face first; the file's block (its icon a picture too) may follow.
    const std::vector<const CPictureObjects::Object*> objects = PackedObjects(view);
    ASSERT_FALSE(objects.empty());
    EXPECT_FALSE(objects.front()->still.isNull());
    EXPECT_EQ(objects.front()->still.size(), QSize(800, 600));
    EXPECT_EQ(Fingerprint(ReadAll(platform::W2UTF8(objects.front()->tag.path))), Fingerprint(face));
    const fs::path stored = fs::path(ChatReceivedFilesFolder()) / "data.bin";
    ASSERT_TRUE(PumpUntil([&] { return view.toPlainText().contains(QStringLiteral("data.bin")); }));
    EXPECT_EQ(Fingerprint(ReadAll(stored)), Fingerprint(file));
    EXPECT_EQ(richedit::Base64DecodedOnThisThread() - decoded, static_cast<int64_t>(CPictureObjects::kFaceHeadChars));
}

// Offline files a peer sends are bounded on disk as pictures are, by the
// same ledger: with [RichEdit] max_unpacked_mib=1 a file and a message may
// store 1 MiB and a peer 4 MiB. Bob's five messages of one 1 MiB file of
// zeros (a few KB each as sent): the first four are stored and offered
// with their links; the fifth is written nowhere and its block says so,
// as does that of a file larger than a file may be.
TEST_F(ZipPicturesTest, OfflineFilesAreBoundedOnDiskAndTheBlockSaysSo)
{
    const std::string settings = (m_folder / "bounds.ini").string();
    std::ofstream(settings) << ReadAll(platform::SettingsFilePath()) << "\n[RichEdit]\nmax_unpacked_mib=1\n";
    const testsupport::SettingsFileInUse bounds(settings);
    SignIn();
    const PeerChat bob = ChatWith("bob");
    ASSERT_NE(bob.chat, nullptr);
    CVisRichEditCtrl& view = *bob.chat->HistoryView();
    const fs::path received = ChatReceivedFilesFolder();
    const auto fileMessage = [&](const std::string& name, size_t size) {
        const fs::path archive = m_folder / "file.zip";
        EXPECT_TRUE(platform::WriteZip(archive.string(), {{name, std::string(size, '\0')}}));
        const std::string data = QByteArray::fromStdString(ReadAll(archive)).toBase64().toStdString();
        fs::remove(archive);
        return "<message to=\"alice\" type=\"chat\"><body>&lt;OvikRichEditFormat&gt;&lt;Object type=\"4\" Data=\"" +
               data + "\" FileName=\"" + name + "\"/&gt;&lt;/OvikRichEditFormat&gt;</body></message>";
    };
    const QString overBound = QString::fromWCharArray(richedit::kOfflineFileOverBoundText);
    struct Case {
        std::string name;
        size_t size;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"large.bin", (size_t(1) << 20) + 1, false}, // more than one file may take
        {"f1.bin", size_t(1) << 20, true},          {"f2.bin", size_t(1) << 20, true},
        {"f3.bin", size_t(1) << 20, true},          {"f4.bin", size_t(1) << 20, true},
        {"f5.bin", size_t(1) << 20, false}, // past bob's 4 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int blocksBefore = view.toPlainText().count(QString::fromStdString(c.name));
        ASSERT_TRUE(bob.client->send(fileMessage(c.name, c.size)));
        // The block follows the body once a worker stored the file, or not.
        ASSERT_TRUE(PumpUntil([&] {
            return view.toPlainText().count(QString::fromStdString(c.name)) > blocksBefore;
        }));
        const QString text = view.toPlainText();
        const QString block = text.mid(text.lastIndexOf(QString::fromStdString(c.name)));
        EXPECT_EQ(block.contains(overBound), !c.stored);
        EXPECT_EQ(fs::exists(received / c.name), c.stored);
    }
    // Nothing else was written to the received-files folder.
    int64_t written = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(received, ec))
        written += static_cast<int64_t>(entry.file_size());
    EXPECT_EQ(written, int64_t(4) << 20);
}

} // namespace
