// What arrives reaches the user: the pending-message index hands every
// message it does not hold as unread to the new-message tip window (its node
// signal), which passes it to the dispatcher on the UI thread; the tray
// flicker follows the index; conversations reach the recent-contacts panel
// (5425), whose window the application knows from the roster on; and a chat
// the background service asks for (2123) opens. Made by the program's
// assembly for its main window; UI thread.
#pragma once

#include <memory>

class COvikIMDlg;

namespace mainwnd {

class MainArrivals {
public:
    explicit MainArrivals(COvikIMDlg& window);
    ~MainArrivals();
    MainArrivals(const MainArrivals&) = delete;
    MainArrivals& operator=(const MainArrivals&) = delete;

    // Connects the tip window and the tray to the application's index (made
    // at the first sign-in). Runs before every sign-in connects; call it
    // only while no session runs, the index's signals take no lock.
    void ConnectIndex();
    // The recent-contacts panel, once made, is where conversations go.
    void ConnectRecentContacts();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace mainwnd
