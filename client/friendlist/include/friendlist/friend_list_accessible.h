// The friend list's rows as accessible children: group rows and friend rows,
// each named by the text it shows, so a screen reader can read the list.
#pragma once

// Once, before the first friend list is shown. UI thread only.
void RegisterFriendListAccessibility();
