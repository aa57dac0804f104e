# Sources that a unity build (OVIK_UNITY) compiles on their own: each declares
# a file-local name (in an anonymous namespace, static, or a macro) that another
# source of its library, or a header read after it, declares as well, and the
# two would clash in one batch. Pairs of the folder that makes the library and
# the source within it. The connection classes of the IMAP and MSN bridges
# stay in objects of their own for another reason: their fuzz targets link a
# stand-in in their place.
set(OVIK_UNITY_APART
  bridges/imap imapFile/CImapTcp.cpp
  bridges/msn src/msn_tcp.cpp
  client/App src/sso_login.cpp
  client/App src/user_app.cpp
  client/Dialog/Chat src/dlg_show_history.cpp
  client/Message src/module_readers.cpp
  client/UserOrgCtrl src/friend_list.cpp
  client/UserOrgCtrl src/friend_group_ops.cpp
  client/faces src/face_panel.cpp
  client/faces src/screenshot_view.cpp
  client/friendlist src/friend_actions.cpp
  client/Dialog/GroupChat src/mul_chat_room.cpp
  history/ui main_window.cpp
  client/Dialog/Mail src/sign_dialog.cpp
  client/Dialog/Mail src/smtp_mail_dlg.cpp
  client/Dialog/MainWindow src/msg_tip_dlg.cpp
  client/Dialog/MainWindow src/ovikim_dlg.cpp
  client/Dialog/MainWindow src/main_wiring.cpp
  client/Dialog/MainWindow src/main_commands.cpp
  client/Dialog/MainWindow src/main_login.cpp
  client/Module/msgflow src/trans_message.cpp
  client/UserOrgCtrl/view src/recent_talk_panel.cpp
  platform src/process.cpp
  platform src/result_registry.cpp
  platform src/settings.cpp
  platform src/socket.cpp
  client/Dialog/Proclaim src/sms_dialogs.cpp
  relay src/relay_login.cpp
  client/RichEdit/widgets html_edit.cpp
  client/RichEdit/format format_files.cpp
  trayext src/varn.cpp
  bridges/imap imapFile/ImapNotice.cpp
  client/Dialog/Vote src/vote_list_panel.cpp
)
ovik_unity_apart(${CMAKE_SOURCE_DIR} ${OVIK_UNITY_APART})
