// The incoming-message dispatcher: turns the server's unsolicited message,
// cmessage and cpresence stanzas into heap records and posts each to the
// window that shows it (the peer's open conversation window, else the main
// window, whose handlers call the delivery functions below).
#pragma once

#include "common/sigslot.h"
#include "msgflow/context.h"
#include "msgflow/incoming_batch.h"

#include <functional>
#include <memory>
#include <string>

class CXmlDocument;
struct ChatMessageRecord;
struct ChatEventRecord;
struct FiveStringRecord;
struct FourStringRecord;
struct FileResultRecord;
struct SevenStringRecord;
struct StunResponseRecord;
struct RoomMessageRecord;
struct RoomEventRecord;
struct MessageErrorRecord;

// The main window makes one and keeps it. OnMessagePacket and OnGroupPacket
// run on the parse thread, OnNode on the locked-time replay thread,
// ParseByType on the parse thread or the UI thread; none keeps state of its
// own beyond the window handle, the signal and the batch of what waits for
// the UI thread.
class CMessage : public sigslot::has_slots {
public:
    explicit CMessage(platform::WindowHandle mainWindow);

    // The message handler (result id -3): hands the stanza to the pending
    // index. False for a null document.
    bool OnMessagePacket(CXmlDocument* document);
    // The group handler (result id -4). While the client is locked the stanza
    // goes out on lockedNode instead (the locked-time buffer copies it).
    bool OnGroupPacket(CXmlDocument* document);
    // Replays a held stanza by its root name.
    void OnNode(void* document);
    // Parses one message stanza and posts its record.
    bool ParseByType(CXmlDocument& document);

    platform::WindowHandle MainWindow() const { return m_mainWindow; }
    // The batch in which every record the layer hands the windows' thread
    // goes, in the order it was made.
    CIncomingBatch& Batch() { return m_batch; }

    // Emitted with the CXmlDocument* of a group stanza that arrived while locked.
    sigslot::signal1<void*> lockedNode;

private:
    platform::WindowHandle m_mainWindow;
    CIncomingBatch m_batch;
};

// Window lookups through the dialog manager; each logs "p = v" and gives null
// when there is no dialog manager.
IMsgWindow* FindChatWindow(const std::wstring& uid);
IMsgWindow* GetOrCreateChatWindow(const std::wstring& uid);
IMsgWindow* FindGroupWindow(const std::wstring& room);
IMsgWindow* GetOrCreateGroupWindow(const std::wstring& room);
IMsgWindow* FindSysMessageWindow();
IMsgWindow* GetOrCreateSysMessageWindow();
// Shows the window unless the client is locked; 1 for a null window, else 0.
int ShowWindowUnlessLocked(IMsgWindow* window);
// Makes `call` on the windows' thread in its turn among the records the
// parser hands on, without waiting for it; at once where there is no parser.
void CallInTurn(std::function<void()> call);

// Posts 4525 to the open system-message viewer, else 2090 to the main window.
bool PostSysMessage(std::unique_ptr<FiveStringRecord> record, platform::WindowHandle mainWindow);

// Delivery functions of the main window's handlers (UI thread). Each takes
// the record, 0 when it reached a window, 1 otherwise.
int DeliverChatMessage(std::unique_ptr<ChatMessageRecord> record);
int DeliverChatEvent(std::unique_ptr<ChatEventRecord> record);
int DeliverFileData(std::unique_ptr<FiveStringRecord> record);
int DeliverFileDataResult(std::unique_ptr<FourStringRecord> record);
int DeliverFileSend(std::unique_ptr<FiveStringRecord> record);
int DeliverFileResult(std::unique_ptr<FileResultRecord> record);
int DeliverStunInfo(std::unique_ptr<SevenStringRecord> record);
int DeliverStunResponse(std::unique_ptr<StunResponseRecord> record);
int DeliverRoomEvent(std::unique_ptr<RoomEventRecord> record);
// A message the server refused: told in the peer's chat window (made when
// it is not open).
int DeliverSendError(std::unique_ptr<MessageErrorRecord> record);
// A group message for a room whose window was not open: the room's window is
// made (hidden) and gets the message, and the room counts as pending.
int DeliverRoomMessage(std::unique_ptr<RoomMessageRecord> record);
// Posts the record on to the viewer, which then owns it.
int DeliverSysMessage(std::unique_ptr<FiveStringRecord> record);

// The main window's handling of 2031, 2032 and 2090: takes the record from
// lParam and calls the matching delivery function. 1 for an unknown kind
// (the record is freed).
int DeliverToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);
