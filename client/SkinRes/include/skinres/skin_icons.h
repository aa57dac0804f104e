// Icons made from the skin's images for the tray extension's icon table: the
// default icons of pending messages, contact status icons and avatars. The
// handles are the table's (clientext::CreateIconHandle); the caller gives
// each back with clientext::DestroyIconHandle. UI thread.
#pragma once

#include "skin/skin_engine.h"

#include <cstdint>
#include <string>

using IconHandle = intptr_t; // 0: no icon

// The skin object of `kind` named `name` within `form` (null: the whole
// skin), asked of `engine` with the flags 0xFFFF when `flag` is set, else 0.
// Null when there is no engine or no such object.
void* FindSkinObject(int kind, const std::wstring& name, ISkinForm* form, bool flag, ISkinEngine* engine);

// An icon of the skin image `imageName` of the application's skin
// resources; 0 when there are none or the image is missing.
IconHandle CreateIconFromBitmap(const std::wstring& imageName);

// A contact's status icon: offline (status image 2) when not online, else
// status image 0 for the first kind and 1 for the other. 0 without skin
// resources.
IconHandle GetStatusIcon(bool first, bool online);

// The largest an avatar's icon is shown (the tray, the list of waiting
// messages); a larger picture is reduced to fit it.
inline constexpr int kAvatarIconSide = 32;

// An icon of the avatar file at `path`, no larger than kAvatarIconSide,
// made from the avatar store's picture (avatars/avatar_pictures.h), never
// decoded here; any thread. 0 when the store has not decoded it yet (the
// first call asks for it), refused it, or there is no such file.
IconHandle CreateIconFromFile(const std::wstring& path);

// Gives an icon of the functions above back to the table.
void DestroySkinIcon(IconHandle icon);
